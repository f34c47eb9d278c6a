// `cmake --install` of this build into a staging DESTDIR with a prefix of its own: the
// program, its sound module, its menu entry and its icons land where a Linux desktop
// looks for them (the installed program rings through the installed module), and
// nothing lands outside the prefix.

#include "support/clock.h"
#include "support/launchsvc.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <gtest/gtest.h>

#include <QImage>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Installs the build once into a staging folder and inspects the resulting tree. SetUpTestSuite
// runs the install and keeps its output and exit status in static members; SetUp stops a test when
// that install failed. The tests find files through Installed, which maps a path below the prefix
// to its place in the stage, and check the program, the sound module, the desktop entry and the
// icons. One of them also runs the installed program against a sound server. The last test,
// outside the fixture, only configures a build tree of its own and reads its list of targets.
constexpr const char *kPrefix = "/opt/lunabell-test";

class InstallTree : public ::testing::Test {
protected:
    // gtest calls this once, before the suite's first test. The result is only stored here and
    // asserted in SetUp, so each test reports a failed install with its output.
    static void SetUpTestSuite()
    {
        s_stage = lbtest::Root().parent_path() / "stage";
        fs::create_directories(s_stage);
        const std::string cmd = "DESTDIR=" + lbtest::ShellQuote(s_stage.string()) +
                                " cmake --install " + lbtest::ShellQuote(LB_BINARY_DIR) +
                                " --prefix " + kPrefix + " 2>&1";
        s_output = lbtest::Run(cmd, &s_status);
    }

    void SetUp() override
    {
        ASSERT_EQ(s_status, 0) << "cmake --install failed:\n" << s_output;
    }

    static fs::path Installed(const std::string &relative)
    {
        // relative_path drops the leading slash. Joining the absolute /opt/lunabell-test directly
        // would discard the stage and point at the real /opt; this way bin/lunabell becomes
        // opt/lunabell-test/bin/lunabell below the stage.
        return s_stage / fs::path(kPrefix).relative_path() / relative;
    }

    static fs::path s_stage;
    static std::string s_output;
    static int s_status;
};

fs::path InstallTree::s_stage;
std::string InstallTree::s_output;
// Not 0, so an install that never ran counts as failed.
int InstallTree::s_status = -1;

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The [Desktop Entry] group as key -> value; keys seen twice are reported as such.
std::map<std::string, std::string> ReadDesktopEntry(const fs::path &path, std::string *duplicate)
{
    std::map<std::string, std::string> entry;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other group header ends the collection, so keys of later groups do not mix in.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        // emplace keeps the value seen first; *duplicate names the last key that was repeated.
        if (!entry.emplace(key, line.substr(eq + 1)).second)
            *duplicate = key;
    }
    return entry;
}

TEST_F(InstallTree, ProgramGoesToBin)
{
    const fs::path program = Installed("bin/lunabell");
    ASSERT_TRUE(fs::is_regular_file(program)) << program << " not installed; install output:\n"
                                              << s_output;
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "mode " << std::oct << st.st_mode;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    EXPECT_EQ(ReadFile(program).substr(0, 4), std::string("\x7f" "ELF"));
    EXPECT_EQ(fs::file_size(program), fs::file_size(lbtest::ProgramPath()))
        << "the installed program differs from the built one";
}

TEST_F(InstallTree, SoundModuleGoesToItsLibraryFolderAndTheInstalledProgramRingsThroughIt)
{
    const fs::path module = Installed(LB_INSTALL_LIBDIR "/lunabell/lunabell-sound.so");
    ASSERT_TRUE(fs::is_regular_file(module)) << module << " not installed; install output:\n" << s_output;
    EXPECT_EQ(fs::file_size(module), fs::file_size(lbtest::ProgramPath().parent_path() / "lunabell-sound.so"))
        << "the installed module differs from the built one";

    if (!lbtest::LaunchServiceMissing().empty())
        GTEST_SKIP() << lbtest::LaunchServiceMissing();
    lbtest::PulseServer pulse;
    std::string why;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    lbtest::SetSetting(u"bAlarm", 1);
    // Kept beside the stage, not in it: a file there would be reported by
    // NothingLandsOutsideThePrefix.
    const fs::path err = s_stage.parent_path() / "installed.stderr";
    lbtest::Child clock({"/bin/sh", "-c",
                         "exec " + lbtest::ShellQuote(Installed("bin/lunabell").string()) + " AppRunAtTime 2>" +
                             lbtest::ShellQuote(err.string())});
    EXPECT_TRUE(lbtest::WaitFor(10000, [&] { return lbtest::Sounding(pulse); }))
        << "the installed program did not ring: " << ReadFile(err);
    // The process map lists resolved paths, so symbolic links in the module's path are resolved
    // before the comparison.
    EXPECT_EQ(lbtest::MappedFiles(clock.Pid()).count(fs::canonical(module).string()), 1u)
        << "the installed module is not the one mapped";
    clock.Signal(SIGTERM);
    EXPECT_EQ(clock.Wait(10000), 0) << ReadFile(err);
    // Ringing registers the next launch, which would otherwise start the program again after the
    // test.
    lbtest::RemovePendingLaunches();
}

TEST_F(InstallTree, DesktopEntryNamesTheProgramAndItsIcon)
{
    const fs::path desktop = Installed("share/applications/lunabell.desktop");
    ASSERT_TRUE(fs::is_regular_file(desktop)) << desktop << " not installed";

    std::string duplicate;
    const auto entry = ReadDesktopEntry(desktop, &duplicate);
    EXPECT_EQ(duplicate, "") << "key given twice";
    const std::map<std::string, std::string> expected = {
        {"Type", "Application"},
        {"Name", "Tavi目覚まし時計"},
        {"Name[ja]", "Tavi目覚まし時計"},
        {"Exec", "lunabell"},
        {"Icon", "lunabell"},
        {"Terminal", "false"},
        {"Categories", "Utility;Clock;"},
    };
    // Missing or wrong keys are recorded without stopping, so one run shows them all. Keys beyond
    // the expected ones are allowed.
    for (const auto &[key, value] : expected) {
        const auto it = entry.find(key);
        if (it == entry.end())
            ADD_FAILURE() << "no " << key << "= in " << desktop;
        else
            EXPECT_EQ(it->second, value) << "key " << key;
    }
    const auto comment = entry.find("Comment");
    ASSERT_NE(comment, entry.end()) << "no Comment=";
    EXPECT_FALSE(comment->second.empty());

    int status = -1;
    const std::string validator = lbtest::Run("command -v desktop-file-validate", &status);
    ASSERT_EQ(status, 0) << "desktop-file-validate is missing (Debian package desktop-file-utils)";
    const std::string report =
        lbtest::Run("desktop-file-validate " + lbtest::ShellQuote(desktop.string()) + " 2>&1",
                    &status);
    EXPECT_EQ(status, 0) << report;
    // The validator can exit with 0 and still print warnings or hints; an empty report excludes
    // those too.
    EXPECT_EQ(report, "");
}

TEST_F(InstallTree, IconsGoToTheHicolorThemeAtTheirSizes)
{
    for (const unsigned size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = Installed("share/icons/hicolor/" + dim + "/apps/lunabell.png");
        SCOPED_TRACE(icon.string());
        ASSERT_TRUE(fs::is_regular_file(icon)) << "not installed";
        // PNG signature, then the IHDR chunk with width and height, big-endian.
        const std::string png = ReadFile(icon);
        // 8 bytes of signature, 4 of chunk length and 4 of chunk type put the width at 16 and the
        // height at 20, ending at byte 24.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // The uint8_t casts keep a char of 0x80 or more from extending its sign over the higher
        // bytes. The bytes 00 00 01 00 give 256.
        const auto be32 = [&](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), size) << "width";
        EXPECT_EQ(be32(20), size) << "height";
    }
}

TEST_F(InstallTree, ScalableIconAndSharpLargeOnes)
{
    const fs::path svg = Installed("share/icons/hicolor/scalable/apps/lunabell.svg");
    ASSERT_TRUE(fs::is_regular_file(svg)) << svg << " not installed";
    const std::string text = ReadFile(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("viewBox="), std::string::npos) << "a scalable icon needs its view box";

    // A blow-up of the 32-pixel art changes colour only every 8th pixel at 256; a picture
    // drawn at its size has edges (and their shades) everywhere.
    for (const unsigned size : {128u, 256u}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const QImage img(QString::fromStdString(Installed("share/icons/hicolor/" + dim + "/apps/lunabell.png").string()));
        ASSERT_EQ(img.width(), static_cast<int>(size)) << dim;
        const int block = static_cast<int>(size) / 32;
        // Counts neighbours in a row that differ away from a block edge. At 256 the block is 8, so
        // a change between x = 7 and 8 is skipped and one between 3 and 4 counts; a plain blow-up
        // scores 0.
        int offGrid = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x + 1 < img.width(); ++x)
                offGrid += (x + 1) % block != 0 && img.pixel(x, y) != img.pixel(x + 1, y);
        EXPECT_GT(offGrid, static_cast<int>(size) * 2) << dim << ": colour changes inside the art's pixels";
    }
}

TEST_F(InstallTree, NothingLandsOutsideThePrefix)
{
    const fs::path prefix = s_stage / fs::path(kPrefix).relative_path();
    int files = 0;
    for (const auto &item : fs::recursive_directory_iterator(s_stage)) {
        // Folders above the prefix, such as opt, are expected in the stage, so only other entries
        // are judged.
        if (item.is_directory())
            continue;
        ++files;
        // Gives bin/lunabell for the program; a file in the stage's etc folder would give a path
        // starting with ../../etc, whose first part is the .. tested below.
        const auto rel = item.path().lexically_relative(prefix);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..")
            << item.path() << " is outside the prefix " << kPrefix;
    }
    EXPECT_GE(files, 10) << "program, module, entry, the scalable icon and six PNGs expected";
}

} // namespace

// What ./run.sh configures: the program alone, neither the tests nor the benchmarks,
// which only their own scripts turn on (LUNABELL_BENCH).
TEST(BuildOptions, RunCommandBuildsTheProgramAlone)
{
    const fs::path tree = lbtest::Root().parent_path() / "runbuild";
    struct Case {
        const char *options;
        bool tests, benchmarks;
    } cases[] = {
        {"-DLUNABELL_TESTS=OFF", false, false},
        {"-DLUNABELL_TESTS=OFF -DLUNABELL_BENCH=ON", false, true},
    };
    // Both rounds configure the same tree, and CMake keeps -D values in its cache. The round with
    // LUNABELL_BENCH=ON has to come last, or its value would carry into the round that expects no
    // benchmarks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        int status = -1;
        const std::string log = lbtest::Run("cmake -S " + lbtest::ShellQuote(LB_SOURCE_DIR) + " -B " +
                                                lbtest::ShellQuote(tree.string()) + " -G Ninja " + c.options + " 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << log;
        const std::string targets = lbtest::Run("ninja -C " + lbtest::ShellQuote(tree.string()) + " -t targets all");
        // The newline and the colon bind the match to the whole target name, so lunabell-sound or
        // a path ending in lunabell does not satisfy it.
        EXPECT_NE(targets.find("\nlunabell:"), std::string::npos) << targets;
        EXPECT_EQ(targets.find("bench_bare_dialog") != std::string::npos, c.benchmarks);
        EXPECT_EQ(targets.find("test_window") != std::string::npos, c.tests);
    }
}
