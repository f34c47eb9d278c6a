// The sound stack is a module that the program opens when it first needs it: a start
// that plays nothing maps none of the sound libraries, the first ring maps them (the
// module from beside the program) and sounds; without the module a ring goes on
// silently, the calls fail as without a device, and stderr says why once. The module
// is found from the program's own path only, never from the current folder or
// LD_LIBRARY_PATH.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/clock.h"
#include "support/launchsvc.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"
#include "ui/res/resource.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The sound stack: the module and what it links, as the dynamic loader maps them.
const char *const kSoundLibraries[] = {
    "lunabell-sound.so", "libpulse.so", "libpulsecommon", "libasyncns.so", "libasound.so",
    "libsndfile.so", "libFLAC.so", "libvorbis.so", "libvorbisenc.so", "libopus.so",
    "libogg.so", "libmpg123.so", "libmp3lame.so",
};

// The mapped files whose name starts with that of a sound library, one per line.
std::string SoundLibrariesIn(const std::set<std::string> &files)
{
    std::string found;
    for (const std::string &f : files)
        for (const char *lib : kSoundLibraries)
            if (fs::path(f).filename().string().rfind(lib, 0) == 0)
                found += f + "\n";
    return found;
}

fs::path BuiltModule() { return fs::canonical(lbtest::ProgramPath().parent_path() / "lunabell-sound.so"); }

std::string Slurp(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's own lines of what it wrote on stderr (libraries may add theirs).
std::string OwnLines(const fs::path &path)
{
    std::ifstream in(path);
    std::string line, own;
    while (std::getline(in, line))
        if (line.rfind("lunabell: ", 0) == 0)
            own += line + "\n";
    return own;
}

// The built program, or a copy of it, started as a user would, its pending launch on
// the test's own atd and its sound on a private server.
class ProgramSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lbtest::LaunchServiceMissing().empty())
            GTEST_SKIP() << lbtest::LaunchServiceMissing();
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << why;
        lbtest::SetSetting(u"bAlarm", 1);
        lbtest::SetSetting(u"nVolCtrl", 1); // full volume while it rings
    }

    void TearDown() override { lbtest::RemovePendingLaunches(); }

    // Starts `program` (in `dir`, stderr to `err`) with the arguments.
    static std::unique_ptr<lbtest::Child> Start(const fs::path &program, const std::string &args,
                                                const fs::path &dir, const fs::path &err,
                                                const std::vector<std::string> &env = {})
    {
        std::string cmd = "cd " + lbtest::ShellQuote(dir.string()) + " && exec " +
                          lbtest::ShellQuote(program.string()) + " " + args + " 2>" + lbtest::ShellQuote(err.string());
        return std::make_unique<lbtest::Child>(std::vector<std::string>{"/bin/sh", "-c", cmd}, env);
    }

    lbtest::PulseServer pulse;
};

TEST_F(ProgramSound, PlainStartMapsNoSoundLibraryAndTheFirstRingMapsThemAndSounds)
{
    const fs::path err = lbtest::RuntimeBase() / "stderr";
    auto clock = Start(lbtest::ProgramPath(), "", lbtest::RuntimeBase(), err);
    HWND hMain = lbtest::WaitMainWindow();
    ASSERT_NE(hMain, nullptr) << "the main window did not appear: " << Slurp(err);
    // Settled and ticking: still nothing of the sound stack.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::set<std::string> files = lbtest::MappedFiles(clock->Pid());
    ASSERT_FALSE(files.empty()) << "no maps of the running clock";
    EXPECT_EQ(SoundLibrariesIn(files), "") << "mapped by a start that plays nothing";

    // A timed start hands the ring over: it sounds, through the module beside the program.
    const fs::path timedErr = lbtest::RuntimeBase() / "stderr2";
    auto timed = Start(lbtest::ProgramPath(), "AppRunAtTime", lbtest::RuntimeBase(), timedErr);
    EXPECT_EQ(timed->Wait(10000), 0);
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return lbtest::Sounding(pulse); })) << "no sound after the hand-off";
    files = lbtest::MappedFiles(clock->Pid());
    EXPECT_EQ(files.count(BuiltModule().string()), 1u) << "the module beside the program is not mapped";
    for (const char *lib : {"libpulse.so", "libsndfile.so", "libasound.so"})
        EXPECT_NE(SoundLibrariesIn(files).find(lib), std::string::npos) << lib << " is not mapped";

    clock->Signal(SIGTERM);
    EXPECT_EQ(clock->Wait(10000), 0) << Slurp(err);
    EXPECT_EQ(OwnLines(err), "");
}

TEST_F(ProgramSound, WithoutItsModuleARingGoesOnSilentlyAndStderrSaysWhyOnce)
{
    // A copy of the program with no module where it looks; one in the current folder and
    // on LD_LIBRARY_PATH, where it must not look.
    const fs::path base = lbtest::RuntimeBase() / "copy";
    fs::create_directories(base / "bin");
    fs::create_directories(base / "elsewhere");
    const fs::path program = base / "bin" / "lunabell";
    fs::copy_file(lbtest::ProgramPath(), program);
    fs::copy_file(BuiltModule(), base / "elsewhere" / "lunabell-sound.so");
    const fs::path err = base / "stderr";

    auto clock = Start(program, "AppRunAtTime", base / "elsewhere", err,
                       {"LD_LIBRARY_PATH=" + (base / "elsewhere").string()});
    HWND hMain = lbtest::WaitMainWindow();
    ASSERT_NE(hMain, nullptr) << "the main window did not appear: " << Slurp(err);
    // The ring itself went on: the next one is registered, Stop is offered.
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return lbtest::ControlText(hMain, IDC_NEXT).rfind("次回: ", 0) == 0; }))
        << lbtest::ControlText(hMain, IDC_NEXT);
    EXPECT_EQ(lbtest::PendingLaunches().size(), 1u);
    EXPECT_FALSE(lbtest::Sounding(pulse, 800));
    EXPECT_TRUE(clock->Running()) << "the clock ended: " << Slurp(err);
    EXPECT_EQ(SoundLibrariesIn(lbtest::MappedFiles(clock->Pid())), "")
        << "a module was loaded from where it must not be";

    EXPECT_EQ(OwnLines(err), "lunabell: no sound: no lunabell-sound.so in " + (base / "bin").string() + " or " +
                                 (base / "lib" / "lunabell").string() + "\n");

    clock->Signal(SIGTERM);
    EXPECT_EQ(clock->Wait(10000), 0) << Slurp(err);
}

// This test program, copied where no module is, runs the child below.
TEST(SoundModule, WithoutItTheCallsFailAsWithoutADevice)
{
    const fs::path dir = lbtest::RuntimeBase() / "bin";
    fs::create_directories(dir);
    const fs::path self = dir / "test_soundmodule";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
    const fs::path err = lbtest::RuntimeBase() / "stderr";
    int status = -1;
    std::string out = lbtest::Run(lbtest::ShellQuote(self.string()) +
                                      " --gtest_also_run_disabled_tests --gtest_filter=SoundModuleChild.* 2>" +
                                      lbtest::ShellQuote(err.string()),
                                  &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    std::string said = OwnLines(err);
    EXPECT_EQ(said.rfind("lunabell: no sound: no lunabell-sound.so in " + dir.string() + " or ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(SoundModuleChild, DISABLED_CallsWithoutTheModule)
{
    std::string why;
    lbtest::PulseServer pulse; // a server that would play, were the module there
    ASSERT_TRUE(pulse.Start(&why)) << why;

    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0)) << "a stop before anything played";
    SetLastError(0);
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCE(IDW_BEEP), GetModuleHandleW(nullptr), SND_RESOURCE | SND_LOOP | SND_ASYNC));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    DWORD dw = 0x12345678;
    EXPECT_EQ(waveOutGetVolume(nullptr, &dw), MMRESULT(MMSYSERR_NODRIVER));
    EXPECT_EQ(dw, 0x12345678u) << "the word was written";
    EXPECT_EQ(waveOutSetVolume(nullptr, 0xFFFFFFFF), MMRESULT(MMSYSERR_NODRIVER));
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCE(IDW_BEEP), GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC));
    EXPECT_FALSE(lbtest::Sounding(pulse));
    EXPECT_EQ(SoundLibrariesIn(lbtest::MappedFiles(getpid())), "");
}

// The test programs open the same module as the program, and only when a call needs it.
TEST(SoundModule, TestProgramsOpenTheProgramsModuleOnFirstUse)
{
    EXPECT_EQ(SoundLibrariesIn(lbtest::MappedFiles(getpid())), "") << "mapped before any sound call";
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
    EXPECT_EQ(SoundLibrariesIn(lbtest::MappedFiles(getpid())), "") << "mapped by a stop with nothing played";

    std::string why;
    lbtest::PulseServer pulse;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    std::set<std::string> files = lbtest::MappedFiles(getpid());
    EXPECT_EQ(files.count(BuiltModule().string()), 1u) << SoundLibrariesIn(files);
}

} // namespace
