// Entry point of every test program: each process gets its own device root and runtime
// folder, so test cases (which ctest runs one per process) never see each other's state.

#include "launchsvc.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include "platform/win32.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path g_tempBase;
std::filesystem::path g_root;
std::filesystem::path g_runtime;

bool ListingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return true;
    return false;
}

} // namespace

namespace lbtest {

const std::filesystem::path &Root() { return g_root; }
const std::filesystem::path &RuntimeBase() { return g_runtime; }
std::filesystem::path ProgramPath() { return std::filesystem::path(LB_BINARY_DIR) / "lunabell"; }

} // namespace lbtest

int main(int argc, char **argv)
{
    // A timed launch that a test registered for this binary and failed to remove: never
    // run the suite from atd.
    if (argc > 1 && std::string(argv[1]) == "AppRunAtTime")
        return 0;
    if (!ListingOnly(argc, argv)) {
        char tmpl[] = "/tmp/lunabell-test-XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 2;
        }
        g_tempBase = tmpl;
        g_root = g_tempBase / "root";
        g_runtime = g_tempBase / "run";
        std::filesystem::create_directories(g_runtime);
        std::filesystem::permissions(g_runtime, std::filesystem::perms::owner_all);
        setenv("LUNABELL_ROOT", g_root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", g_runtime.c_str(), 1);
        // A ring's notification goes to a private bus that the test starts, never to
        // the desktop of whoever runs the suite. Without one, the address names no bus:
        // unset, libdbus would fork to autolaunch one, and a fork of the sanitized
        // program's D-Bus thread can hang before its exec.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_runtime / "no-session-bus").string()).c_str(), 1);
        setenv("XDG_CACHE_HOME", (g_tempBase / "cache").c_str(), 1);
        if (!getenv("LB_TEST_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Pending launches go to services of this process's own, never the machine's.
        lbtest::IsolateLaunchServices();
    }
    PlatformStartup(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!g_tempBase.empty() && !getenv("LB_TEST_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(g_tempBase, ec);
    }
    return rc;
}
