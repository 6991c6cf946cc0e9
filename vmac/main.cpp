/*
 * Starts either the server that plays a virtual Mac or the client that sends it commands, chosen
 * by the first argument. Options are taken off the front of the argument list one after another,
 * and whatever remains decides what happens: serve allows no leftovers, while ctl passes them on
 * as its command. Bad usage and an unknown model both end with status 2.
 */
#include "FanCore/Platform/VMacProtocol.h"
#include "vmac/Control.h"
#include "vmac/Models.h"
#include "vmac/Server.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fputs(
        "usage: ventara-vmac serve [--model ID] [--socket PATH] [--case-body] [--room-drift]\n"
        "       ventara-vmac ctl [--socket PATH] COMMAND...\n"
        "commands: temp <°C>|free, refuse-writes on|off, stall <fan> on|off, sleep, wake,\n"
        "          power ac|battery|none, pressure <0-4>|free, gpu <percent>|free,\n"
        "          load FILE|free (a script of CPU and GPU busy per second)\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering makes each line appear as it is printed, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string command = args[0];
    args.erase(args.begin());
    std::string socket = vmac::socketPath();
    // Without an option the first model in the list is served.
    std::string modelId = vmac::models().front().id;
    vmac::Realism realism;
    // Options come before the command words of ctl.
    for (;;) {
        if (command == "serve" && !args.empty() && args[0] == "--case-body") {
            realism.caseBody = true;
        } else if (command == "serve" && !args.empty() && args[0] == "--room-drift") {
            realism.roomDrift = true;
        } else if (args.size() >= 2 &&
                   (args[0] == "--socket" || (command == "serve" && args[0] == "--model"))) {
            (args[0] == "--socket" ? socket : modelId) = args[1];
            // Drops the option's name; the shared erase below then drops its value. A flag without
            // a value needs only that one. An option whose value is missing ends the loop, so
            // "serve --socket" leaves a word over and prints the usage.
            args.erase(args.begin());
        } else {
            break;
        }
        args.erase(args.begin());
    }
    if (command == "serve" && args.empty()) {
        const vmac::Model* model = vmac::findModel(modelId);
        if (!model) {
            std::string known;
            for (const auto& each : vmac::models())
                known += (known.empty() ? "" : ", ") + each.id;
            std::fprintf(stderr, "ventara-vmac: unknown model %s (known: %s)\n", modelId.c_str(),
                         known.c_str());
            return 2;
        }
        return vmac::serve(*model, socket, realism);
    }
    if (command == "ctl" && !args.empty()) return vmac::runCtl(socket, args);
    return usage();
}
