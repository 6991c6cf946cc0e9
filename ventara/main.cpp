#include "ventara/Entry.h"

#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return runEntry(args);
    } catch (const std::exception& error) {
        // Every expected failure has its own message; this is the last guard
        // so that nothing escapes as an abort.
        fail(error.what(), 1);
    }
}
