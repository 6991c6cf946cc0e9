#include "tests/Harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The installer scripts, run for real where that is safe (the fan hand-back of
// an uninstall, in a private mount namespace) and otherwise as dry runs, which
// write what they would install under a folder of their own.

namespace fs = std::filesystem;
using harness::TempDir;
using nlohmann::json;

namespace {

const std::string installer = std::string(VENTARA_SOURCE_DIR) + "/scripts/install-daemon.sh";
const std::string checker = std::string(VENTARA_SOURCE_DIR) + "/scripts/install-and-check.sh";

// A path that exists nowhere, under a folder only root may change, with the
// characters that property lists and systemd units must escape.
const std::string oddPrefix = "/usr/local/ventara-test/a&b<c>%d$e\"f";

harness::Result script(const std::string& path, const std::vector<std::string>& args,
                       harness::Env env) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    // The user who ran sudo is the one the installation is for.
    env.emplace("SUDO_USER", "root");
    return harness::run("bash", all, {.env = env, .timeout = 60});
}

// A property list as JSON, read by Python's plistlib, which refuses anything
// that is not a valid property list.
json plist(const std::string& path) {
    const auto read = harness::run(
        "python3",
        {"-c",
         "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
         path});
    if (read.status != 0)
        throw std::runtime_error("not a property list: " + path + ": " + read.err);
    return json::parse(read.out);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A build folder as the build leaves it: the program and, when asked, the
// menu bar app's bundle.
struct FakeBuild {
    explicit FakeBuild(bool withApp) {
        fs::create_directories(dir / "ventara");
        fs::copy_file(harness::binary("ventara"), dir / "ventara/ventara");
        if (withApp) {
            fs::create_directories(dir / "VentaraBar/VentaraBar.app/Contents/MacOS");
            std::ofstream(dir / "VentaraBar/VentaraBar.app/Contents/MacOS/VentaraBar") << "app\n";
        }
    }
    TempDir dir;
};

// A dry run of the installer for `system`, into `root`, installing to oddPrefix.
harness::Result dryRun(const TempDir& root, const std::string& system,
                       const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--dry-run", root.path(), "--system", system};
    all.insert(all.end(), args.begin(), args.end());
    return script(installer, all, {{"VENTARA_PREFIX", oddPrefix}});
}

std::string rootHome() {
    const passwd* entry = getpwnam("root");
    return entry ? entry->pw_dir : "";
}

} // namespace

TEST(Installer, MacDryRunWritesValidPropertyListsAndRemovesThemAgain) {
    FakeBuild build(true);
    TempDir root;
    const auto install = dryRun(root, "macos", {build.dir.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string binary = oddPrefix + "/bin/ventara";
    const std::string settings = rootHome() + "/Library/Application Support/Ventara/settings.json";
    const json daemon = plist(root / "Library/LaunchDaemons/com.corvenal.ventara.plist");
    EXPECT_EQ(daemon["Label"], "com.corvenal.ventara");
    EXPECT_EQ(daemon["ProgramArguments"], json({binary, "daemon", "--settings", settings}));
    EXPECT_EQ(daemon["UserName"], "root");
    EXPECT_EQ(daemon["RunAtLoad"], true);
    EXPECT_EQ(daemon["KeepAlive"], true);
    EXPECT_EQ(daemon["StandardOutPath"], "/var/log/ventara.log");
    EXPECT_EQ(daemon["StandardErrorPath"], "/var/log/ventara.log");

    const std::string agentPath =
        rootHome() + "/Library/LaunchAgents/com.corvenal.ventara.bar.plist";
    const json agent = plist(root / agentPath);
    EXPECT_EQ(agent["Label"], "com.corvenal.ventara.bar");
    EXPECT_EQ(agent["ProgramArguments"],
              json({"/Applications/VentaraBar.app/Contents/MacOS/VentaraBar"}));
    EXPECT_EQ(agent["RunAtLoad"], true);
    EXPECT_FALSE(agent.contains("KeepAlive")) << "quitting the app must not start it again";

    EXPECT_EQ(access((root / binary.substr(1)).c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(root / "Applications/VentaraBar.app/Contents/MacOS/VentaraBar"));
    const std::vector<std::string> commands = {
        "would run: launchctl bootout system/com.corvenal.tolvane\n",
        "would run: launchctl bootstrap system /Library/LaunchDaemons/com.corvenal.ventara.plist\n",
        "would run: launchctl bootstrap gui/0 " + agentPath + "\n"};
    for (const std::string& command : commands)
        EXPECT_TRUE(contains(install.out, command)) << install.out;
    // Nothing outside the dry run's folder.
    EXPECT_FALSE(fs::exists("/Library/LaunchDaemons/com.corvenal.ventara.plist"));
    EXPECT_FALSE(fs::exists(oddPrefix));

    const auto uninstall = dryRun(root, "macos", {"--uninstall"});
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_TRUE(
        contains(uninstall.out, "would run: launchctl bootout system/com.corvenal.ventara\n"));
    EXPECT_TRUE(contains(uninstall.out, " set auto\n")) << uninstall.out;
    for (const std::string& gone :
         {std::string("Library/LaunchDaemons/com.corvenal.ventara.plist"),
          std::string("Applications/VentaraBar.app"), agentPath.substr(1), binary.substr(1)})
        EXPECT_FALSE(fs::exists(root / gone)) << gone;
}

TEST(Installer, LinuxDryRunWritesTheUnitAndRemovesItAgain) {
    FakeBuild build(false);
    TempDir root;
    const auto install = dryRun(root, "linux", {build.dir.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string unit = slurp(root / "etc/systemd/system/ventara.service");
    // Quoted, with \ and " escaped and % and $ doubled for systemd.
    const std::string binary = R"("/usr/local/ventara-test/a&b<c>%%d$$e\"f/bin/ventara")";
    EXPECT_TRUE(contains(unit, "\nExecStart=" + binary + " daemon --settings \"" + rootHome() +
                                   "/Library/Application Support/Ventara/settings.json\"\n"))
        << unit;
    EXPECT_TRUE(contains(unit, "\nExecStopPost=" + binary + " set auto\n")) << unit;
    EXPECT_TRUE(contains(install.out, "would run: systemctl restart ventara.service\n"));

    const auto uninstall = dryRun(root, "linux", {"--uninstall"});
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_TRUE(contains(uninstall.out, "would run: systemctl disable --now ventara.service\n"));
    EXPECT_TRUE(contains(uninstall.out, "removed /etc/systemd/system/ventara.service\n"));
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/ventara.service"));
}

TEST(Installer, RefusesWhatItCannotInstallSafely) {
    FakeBuild build(false);
    TempDir root, open;
    // A folder anyone may change would let anyone run code as root.
    chmod(open.path().c_str(), 0777);
    const auto shared = script(installer, {"--dry-run", root.path(), build.dir.path()},
                               {{"VENTARA_PREFIX", open.path()}});
    EXPECT_EQ(shared.status, 1);
    EXPECT_EQ(shared.err, "install-daemon: " + open.path() +
                              " can be changed by others than root; a root service must not run "
                              "from there (set VENTARA_PREFIX)\n");
    EXPECT_FALSE(fs::exists(root / open.path().substr(1)));

    // Below a folder anyone may write to, sticky or not: once the path is
    // gone (the folder is emptied at boot), anyone may make it. A prefix of
    // root's own, mode 0755, is no better there.
    TempDir owned;
    chmod(owned.path().c_str(), 0755);
    for (const std::string& sticky :
         {std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm")}) {
        struct stat info {};
        if (stat(sticky.c_str(), &info) != 0 || (info.st_mode & 01777) != 01777) continue;
        for (const std::string& prefix : {sticky + "/ventara-prefix-test", owned.path()}) {
            if (!prefix.starts_with(sticky + "/")) continue;
            SCOPED_TRACE(prefix);
            const auto below = script(installer, {"--dry-run", root.path(), build.dir.path()},
                                      {{"VENTARA_PREFIX", prefix}});
            EXPECT_EQ(below.status, 1);
            EXPECT_EQ(below.err, "install-daemon: " + sticky +
                                     " can be changed by others than root; a root service must "
                                     "not run from there (set VENTARA_PREFIX)\n");
        }
    }

    const auto relative = script(installer, {"--dry-run", root.path(), build.dir.path()},
                                 {{"VENTARA_PREFIX", "usr/local"}});
    EXPECT_EQ(relative.status, 1);
    EXPECT_EQ(relative.err, "install-daemon: VENTARA_PREFIX is not an absolute path: usr/local\n");

    // With no service to check, the verdict says so and the status fails.
    const auto check = script(checker, {build.dir / "missing"}, {});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(contains(check.err, "FAILED: the installation did not complete\n")) << check.err;
}

TEST(Installer, UninstallHandsTheFansBack) {
    REQUIRE_ROOT("writing to the SMC and mounting need root");
    harness::VirtualMac mac("Mac17,9");
    const std::string ventara = harness::binary("ventara");
    ASSERT_EQ(harness::run(ventara, {"set", "3000"}, {.env = mac.env()}).status, 0);
    ASSERT_TRUE(contains(harness::run(ventara, {"status"}, {.env = mac.env()}).out, "manual"));

    TempDir prefix;
    fs::create_directories(prefix / "bin");
    fs::copy_file(ventara, prefix / "bin/ventara");
    harness::Env env = mac.env();
    env.emplace("VENTARA_PREFIX", prefix.path());
    // The real uninstall, where systemd does not run and /run and the unit
    // folder are the namespace's own.
    const std::string isolate = "mount -t tmpfs tmpfs /run && { [ ! -d /etc/systemd/system ] || "
                                "mount -t tmpfs tmpfs /etc/systemd/system; } && exec \"$@\"";
    env.emplace("SUDO_USER", "");
    const auto uninstall = harness::run("unshare",
                                        {"--mount", "--propagation", "private", "sh", "-c", isolate,
                                         "sh", "bash", installer, "--uninstall"},
                                        {.env = env, .timeout = 60});
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_TRUE(contains(uninstall.out, "fans back to auto\n")) << uninstall.out;
    EXPECT_TRUE(contains(uninstall.out, "removed " + prefix.path() + "/bin/ventara\n"));
    EXPECT_FALSE(fs::exists(prefix / "bin/ventara"));
    const auto status = harness::run(ventara, {"status"}, {.env = mac.env()});
    EXPECT_FALSE(contains(status.out, "manual")) << status.out;
}
