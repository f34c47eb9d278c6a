// GetModuleFileNameW gives the path that starts the program again: the one it was
// started by, also after an upgrade replaced the file, never one the kernel marks as
// "(deleted)", never a path cut to fit, and any bytes of a Linux path exactly.

#include <gtest/gtest.h>

#include "support/testenv.h"

#include "platform/src/internal.h"
#include "platform/win32.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What a started copy of this test program reported.
struct Report {
    DWORD n260 = 0, err260 = 0; // into the program's MAX_PATH buffer
    DWORD n1024 = 0;            // into a larger one
    std::string path;           // what the larger one held, as bytes
};

std::string HexOf(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string BytesOf(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Started by a test below: waits for a line on stdin (the test changes the file
// meanwhile), then reports.
TEST(ModulePathChild, DISABLED_Report)
{
    char line[8];
    if (!fgets(line, sizeof line, stdin))
        return;
    WCHAR small[MAX_PATH], large[1024];
    DWORD n260 = GetModuleFileNameW(nullptr, small, MAX_PATH);
    DWORD err260 = GetLastError();
    EXPECT_TRUE(n260 != 0 || small[0] == 0) << "a failure left text in the buffer";
    DWORD n1024 = GetModuleFileNameW(GetModuleHandleW(nullptr), large, 1024);
    printf("\nMODPATH %u %u %u %s\n", n260, err260, n1024, HexOf(n1024 ? lb::Utf8FromWide(large) : "").c_str());
    fflush(stdout);
}

// Starts `how` (argv[0] as given, run by exec path `exe`, with PATH), lets `meanwhile`
// change the files, then has the child report.
Report StartAndReport(const std::string &exe, const std::string &argv0, const std::function<void()> &meanwhile,
                      const std::string &path = "")
{
    int in[2], out[2];
    Report r;
    if (pipe(in) != 0 || pipe(out) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        if (!path.empty())
            setenv("PATH", path.c_str(), 1);
        execl(exe.c_str(), argv0.c_str(), "--gtest_filter=ModulePathChild.DISABLED_Report",
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The child is running its own file once it has printed gtest's first line.
    FILE *from = fdopen(out[0], "r");
    char buf[4096];
    if (fgets(buf, sizeof buf, from))
        meanwhile();
    EXPECT_EQ(write(in[1], "go\n", 3), 3);
    close(in[1]);
    while (fgets(buf, sizeof buf, from)) {
        unsigned a, b, c;
        char hex[4096] = {};
        if (sscanf(buf, "MODPATH %u %u %u %4095s", &a, &b, &c, hex) >= 3) {
            r.n260 = a, r.err260 = b, r.n1024 = c;
            r.path = BytesOf(hex);
        }
    }
    fclose(from);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return r;
}

class ModulePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = lbtest::Root().parent_path() / "bin";
        fs::create_directories(m_dir);
    }

    // A copy of this test program at p.
    fs::path Install(const fs::path &p)
    {
        fs::create_directories(p.parent_path());
        fs::copy_file("/proc/self/exe", p, fs::copy_options::overwrite_existing);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    fs::path m_dir;
};

TEST_F(ModulePath, GivesThePathThatStartsTheProgramAgain)
{
    const fs::path prog = Install(m_dir / "lunabell");
    const fs::path link = m_dir / "link-to-lunabell";
    fs::create_symlink(prog, link);
    const fs::path moved = m_dir / "moved";
    const std::string gone = prog.string() + " (deleted)";

    const struct Case {
        const char *what;
        std::string argv0;          // as the program was started
        std::string path;           // PATH, for a bare name
        std::function<void()> then; // done to the files while it runs
        std::string want;           // "" : no path
    } cases[] = {
        {"by its full path", prog.string(), "", [] {}, prog.string()},
        {"through a symbolic link", link.string(), "", [] {}, link.string()},
        {"by its name, from PATH", "lunabell", "/nonexistent:" + m_dir.string(), [] {}, prog.string()},
        {"replaced by an upgrade",
         prog.string(), "",
         [&] {
             fs::copy_file("/proc/self/exe", m_dir / "new", fs::copy_options::overwrite_existing);
             fs::rename(m_dir / "new", prog);
         },
         prog.string()},
        {"moved elsewhere", prog.string(), "", [&] { fs::rename(prog, moved); }, moved.string()},
        {"removed, nothing in its place", prog.string(), "", [&] { fs::remove(prog); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install(prog);
        std::string exec = c.argv0.find('/') == std::string::npos ? prog.string() : c.argv0;
        Report r = StartAndReport(exec, c.argv0, c.then, c.path);
        EXPECT_EQ(r.path, c.want);
        EXPECT_EQ(r.n1024, c.want.size());
        EXPECT_EQ(r.path.find("(deleted)"), std::string::npos);
        if (c.want.empty()) {
            EXPECT_EQ(r.n260, 0u);
            EXPECT_EQ(r.err260, DWORD(ERROR_FILE_NOT_FOUND));
        } else {
            EXPECT_EQ(r.n260, c.want.size());
            EXPECT_EQ(r.err260, DWORD(ERROR_SUCCESS));
        }
        std::error_code ec;
        fs::remove(moved, ec);
    }
}

TEST_F(ModulePath, LongAndNonUtf8PathsAreNeverCutOrMangled)
{
    // Not UTF-8: the bytes come back exactly through the 16-bit text.
    fs::path odd = Install(m_dir / "f\xff\xfe\xc3(" / "lunabell\x80");
    Report r = StartAndReport(odd.string(), odd.string(), [] {});
    EXPECT_EQ(HexOf(r.path), HexOf(odd.string()));
    EXPECT_EQ(r.n260, lb::WideFromUtf8(odd.string()).size());

    // 259 characters fit MAX_PATH with the terminator; 260 do not, and give nothing.
    for (size_t total : {259u, 260u, 300u}) {
        SCOPED_TRACE(total);
        fs::path base = m_dir / "long";
        size_t fill = total - base.string().size() - std::string("/lunabell").size() - 1;
        fs::path dirs = base;
        for (; fill > 100; fill -= 101)
            dirs /= std::string(100, 'd');
        fs::path p = Install(dirs / std::string(fill, 'e') / "lunabell");
        ASSERT_EQ(p.string().size(), total);
        r = StartAndReport(p.string(), p.string(), [] {});
        EXPECT_EQ(r.path, p.string()) << "the larger buffer holds it whole";
        if (total < MAX_PATH) {
            EXPECT_EQ(r.n260, total);
        } else {
            EXPECT_EQ(r.n260, 0u);
            EXPECT_EQ(r.err260, DWORD(ERROR_INSUFFICIENT_BUFFER));
        }
        fs::remove_all(base);
    }
}

} // namespace
