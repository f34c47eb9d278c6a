// Other local users: the device root and the runtime folder are the user's alone. A root
// that someone else owns or may write to is refused before anything is read or made in
// it; without a private $XDG_RUNTIME_DIR the runtime folder lives in the device root,
// where nobody else can make it first, and the clock still keeps to one instance.

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "support/xserver.h"

#include "platform/src/internal.h"
#include "platform/win32.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char16_t kTitle[] = u"Tavi目覚まし時計";

// A second local user, made for the test and removed after it.
class OtherUser {
public:
    OtherUser() : m_name("lbt" + std::to_string(getpid()))
    {
        int st = -1;
        lbtest::Run("useradd -M -N -s /usr/sbin/nologin " + m_name + " 2>&1", &st);
        if (st == 0)
            m_uid = std::stoi(lbtest::Run("id -u " + m_name));
    }
    ~OtherUser()
    {
        if (m_uid > 0)
            lbtest::Run("userdel " + m_name + " 2>&1");
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool Ok() const { return m_uid > 0; }
    uid_t Uid() const { return static_cast<uid_t>(m_uid); }
    // Runs a shell command as this user; its exit status.
    int Sh(const std::string &command) const
    {
        int st = -1;
        lbtest::Run("runuser -u " + m_name + " -- sh -c " + lbtest::ShellQuote(command) + " 2>&1", &st);
        return st;
    }

private:
    std::string m_name;
    int m_uid = -1;
};

// Everything below a folder, as "name" lines (links as "name -> target").
std::string Listing(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out += it->path().lexically_relative(dir).string();
        if (it->is_symlink())
            out += " -> " + fs::read_symlink(it->path(), ec).string();
        out += "\n";
    }
    return out;
}

size_t MainWindows()
{
    size_t n = 0;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            WCHAR text[32] = {};
            GetWindowTextW(h, text, 32);
            if (lstrcmpW(text, kTitle) == 0)
                ++*reinterpret_cast<size_t *>(lp);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

class LocalUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to make a second local user and hand it folders";
        ASSERT_TRUE(other.Ok()) << "useradd could not make a second user";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // The program on a device root; what it said on stderr, and its exit status.
    std::string RunProgram(const fs::path &root, int *status)
    {
        return lbtest::Run("LUNABELL_ROOT=" + lbtest::ShellQuote(root.string()) + " timeout 20 " +
                               lbtest::ShellQuote(lbtest::ProgramPath().string()) + " 2>&1 </dev/null",
                           status);
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!m_made.empty())
            fs::remove_all(m_made, ec);
    }

    OtherUser other;
    fs::path m_made; // made outside the test's own folder, removed after
};

TEST_F(LocalUsers, ARootThatIsNotTheUsersAloneIsRefused)
{
    const fs::path base = lbtest::Root().parent_path();
    const fs::path target = base / "planted-target";
    const struct Case {
        const char *what;
        std::string make; // shell, run as root, with $R the root and $U the other user
        const char *why;
    } cases[] = {
        {"owned by another user", "mkdir -m 700 $R && chown $U $R", "belongs to another user"},
        {"owned by another user, with a planted registry.db link",
         "mkdir -m 755 $R && ln -s " + target.string() + " $R/registry.db && chown -h $U $R $R/registry.db",
         "belongs to another user"},
        {"writable by the group", "mkdir -m 770 $R", "others may write to it"},
        {"writable by everybody", "mkdir -m 1777 $R", "others may write to it"},
        {"a link of another user", "mkdir -m 700 $R.real && ln -s $R.real $R && chown -h $U $R",
         "symbolic link of another user"},
        {"not a folder", "echo x > $R", "not a folder"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root = base / ("refused" + std::to_string(n++));
        int st = -1;
        lbtest::Run("R=" + lbtest::ShellQuote(root.string()) + " U=" + std::to_string(other.Uid()) + "; " + c.make,
                    &st);
        ASSERT_EQ(st, 0) << c.make;
        std::string before = fs::is_directory(root) ? Listing(root) : "";

        std::string said = RunProgram(root, &st);
        EXPECT_EQ(st, 1) << said;
        EXPECT_NE(said.find("refusing the device root " + root.string() + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        if (fs::is_directory(root)) {
            EXPECT_EQ(Listing(root), before) << "something was made in the refused root";
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the planted link was followed";
    }

    // The user's own root, not open to others, is used (and made when missing).
    for (const char *mode : {"", "mkdir -m 755 $R"}) {
        fs::path root = base / ("own" + std::to_string(n++));
        int st = -1;
        lbtest::Run("R=" + lbtest::ShellQuote(root.string()) + "; " + mode, &st);
        lbtest::Child prog({lbtest::ProgramPath().string()}, {"LUNABELL_ROOT=" + root.string()});
        EXPECT_TRUE(lbtest::WaitFor(15000, [&] { return fs::exists(root / "registry.db"); })) << mode;
        EXPECT_TRUE(prog.Running());
        prog.Signal(SIGTERM);
        EXPECT_EQ(prog.Wait(10000), 0);
    }
}

// Without a private $XDG_RUNTIME_DIR (unset, stale after logging out, or someone
// else's), the other user cannot take the runtime folder first: whatever they made under
// /tmp is not used, and a second start still finds the first instance.
TEST_F(LocalUsers, TheRuntimeFolderCannotBeTakenFirst)
{
    // What the other user prepared where a predictable folder would be (the per-user
    // name under /tmp that this root once had): links into a folder of theirs, which
    // also serves as a $XDG_RUNTIME_DIR that is not ours.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : fs::absolute(lbtest::Root()).lexically_normal().string())
        h = (h ^ c) * 1099511628211ULL;
    char tag[17];
    snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
    const fs::path squat = "/tmp/lunabell-" + std::to_string(getuid()) + "-" + tag;
    const fs::path theirs = lbtest::Root().parent_path() / "theirs";
    ASSERT_FALSE(fs::exists(fs::symlink_status(squat)));
    m_made = squat;
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms::owner_all);
    ASSERT_EQ(chown(theirs.c_str(), other.Uid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(other.Sh("mkdir -m 777 " + squat.string() + " && ln -s " +
                       theirs.string() + " " + squat.string() + "/mutex && ln -s " + theirs.string() + " " +
                       squat.string() + "/station"),
              0)
        << "making the other user's folders";
    const std::string before = Listing(squat) + Listing(theirs);

    // A stale one names a folder that is gone and cannot be made again (not even by
    // root, which Qt would otherwise do).
    const fs::path loggedOut = lbtest::Root().parent_path() / "logged-out";
    std::ofstream(loggedOut) << "not a folder";
    const std::string stale = (loggedOut / "run" / "user" / "0").string();
    for (const char *env : {"", stale.c_str(), theirs.c_str()}) {
        SCOPED_TRACE(std::string("XDG_RUNTIME_DIR=") + env);
        if (*env)
            setenv("XDG_RUNTIME_DIR", env, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::path run;
        ASSERT_TRUE(lb::RuntimeDir(run));
        EXPECT_EQ(run, lb::DeviceRoot() / ".runtime");
        struct stat st;
        ASSERT_EQ(lstat(run.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        lbtest::Child first({lbtest::ProgramPath().string()});
        ASSERT_TRUE(lbtest::WaitFor(15000, [] { return MainWindows() == 1; })) << "the first instance never showed";
        lbtest::Child second({lbtest::ProgramPath().string()});
        EXPECT_EQ(second.Wait(15000), 0) << "the second start did not end";
        EXPECT_EQ(MainWindows(), 1u);
        EXPECT_TRUE(first.Running());
        first.Signal(SIGTERM);
        EXPECT_EQ(first.Wait(10000), 0);
    }
    EXPECT_EQ(Listing(squat) + Listing(theirs), before) << "the other user's folders were used";
    EXPECT_TRUE(Listing(lb::DeviceRoot() / ".runtime").find("mutex") != std::string::npos);
}

} // namespace
