// The built program on a Linux desktop: its windows carry the program's icon and its
// desktop entry's name (read back from a private X server and a private Wayland
// compositor, as a task bar would read them), and the clock speaks Japanese unless the
// user names a locale.

#include <gtest/gtest.h>

#include "platform/src/internal.h"
#include "platform/src/wnd_local.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <QIcon>
#include <QImage>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char16_t kTitleW[] = u"Tavi目覚まし時計";

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The program's main window, through the window station, once it is there.
HWND WaitMain(int ms = 15000)
{
    HWND found = nullptr;
    lbtest::WaitFor(ms, [&] {
        EnumWindows(
            [](HWND h, LPARAM lp) -> BOOL {
                WCHAR text[32] = {};
                GetWindowTextW(h, text, 32);
                if (lstrcmpW(text, kTitleW) != 0)
                    return TRUE;
                *reinterpret_cast<HWND *>(lp) = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found != nullptr;
    });
    return found;
}

std::string ChildText(HWND hMain, int id)
{
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(hMain, id), text, 64);
    return lb::Utf8FromWide(text);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// _NET_WM_ICON's cardinals: width, height, then width x height ARGB pixels, per image.
std::vector<QImage> NetWmIcons(const std::string &window)
{
    std::string out = lbtest::Run("xprop -id " + window + " -notype -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON");
    std::vector<QImage> images;
    const size_t eq = out.find('=');
    if (eq == std::string::npos)
        return images;
    std::vector<uint32_t> v;
    std::istringstream in(out.substr(eq + 1));
    for (std::string tok; std::getline(in, tok, ',');)
        v.push_back(static_cast<uint32_t>(std::stoul(tok)));
    for (size_t i = 0; i + 2 <= v.size();) {
        const int w = static_cast<int>(v[i]), h = static_cast<int>(v[i + 1]);
        i += 2;
        if (w <= 0 || h <= 0 || i + size_t(w) * h > v.size())
            break;
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, v[i++]);
        images.push_back(img);
    }
    return images;
}

} // namespace

TEST(Desktop, X11WindowCarriesTheProgramIconAndClass)
{
    lbtest::XServer x;
    ASSERT_TRUE(x.Ok()) << x.Error();
    int status = -1;
    lbtest::Run("command -v xprop xdotool", &status);
    ASSERT_EQ(status, 0) << "xprop (x11-utils) and xdotool are needed";
    lbtest::Child program({lbtest::ProgramPath().string()}, {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb"});
    const std::string cmd = "DISPLAY=" + x.Display() + " xdotool search --sync --onlyvisible --name '^" +
                            lb::Utf8FromWide(kTitleW) + "$' 2>/dev/null | head -n 1";
    const std::string window = Trim(lbtest::Run("timeout 15 sh -c " + lbtest::ShellQuote(cmd)));
    ASSERT_FALSE(window.empty()) << "the main window was not mapped";

    // Every image of the program's first icon group, pixel for pixel.
    setenv("DISPLAY", x.Display().c_str(), 1);
    const std::vector<QImage> shown = NetWmIcons(window);
    lb::QtApp(); // offscreen: the images are only decoded here
    const QIcon icon = lb::IcoProgramIcon();
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 2) << "IDI_APP has a 32 and a 16 pixel image";
    ASSERT_EQ(shown.size(), static_cast<size_t>(sizes.size())) << "images in _NET_WM_ICON";
    for (const QImage &img : shown) {
        SCOPED_TRACE(std::to_string(img.width()) + "x" + std::to_string(img.height()));
        ASSERT_TRUE(sizes.contains(img.size()));
        const QImage want = icon.pixmap(img.size()).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(img == want) << "the window's icon is not the resource's image";
    }
    // The class by which a task bar finds the desktop entry lunabell.desktop.
    EXPECT_EQ(Trim(lbtest::Run("xprop -id " + window + " -notype WM_CLASS")), "WM_CLASS = \"lunabell\", \"lunabell\"");
}

TEST(Desktop, WaylandWindowCarriesTheDesktopEntryAsItsApplicationId)
{
    int status = -1;
    lbtest::Run("command -v weston", &status);
    ASSERT_EQ(status, 0) << "weston is missing (Debian package weston)";
    // A compositor of our own, on a socket in this test's private runtime folder; its
    // kiosk shell and no input method start no clients of its own.
    const std::string run = lbtest::RuntimeBase().string();
    const std::string socket = "lb-wayland";
    std::ofstream(run + "/weston.ini") << "[core]\nshell=kiosk-shell.so\n[input-method]\npath=\n";
    lbtest::Child weston({"sh", "-c",
                          "exec weston --backend=headless-backend.so --socket=" + socket +
                              " --idle-time=0 --config=" + lbtest::ShellQuote(run + "/weston.ini") + " >" +
                              lbtest::ShellQuote(run + "/weston.log") + " 2>&1"});
    ASSERT_TRUE(lbtest::WaitFor(10000, [&] { return std::filesystem::exists(run + "/" + socket); }))
        << "weston did not start:\n" << ReadFile(run + "/weston.log");

    // The program's own requests to the compositor, as the Wayland library logs them.
    const std::string log = run + "/client.log";
    lbtest::Child program({"sh", "-c",
                           "exec env QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=" + socket + " WAYLAND_DEBUG=client " +
                               lbtest::ShellQuote(lbtest::ProgramPath().string()) + " 2>" + lbtest::ShellQuote(log)});
    const std::regex appId(R"re(xdg_toplevel@\d+\.set_app_id\("([^"]*)"\))re");
    std::smatch m;
    std::string text;
    const bool seen = lbtest::WaitFor(15000, [&] {
        text = ReadFile(log);
        return std::regex_search(text, m, appId);
    });
    ASSERT_TRUE(seen) << "no xdg_toplevel.set_app_id (is qt6-wayland installed?); the program said:\n"
                      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_EQ(m[1].str(), "lunabell");
}

// Today's long date as the clock should write it: in Japanese, or in English.
std::string Today(bool bJapanese)
{
    static const char *const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const std::time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    const std::string y = std::to_string(tm.tm_year + 1900), d = std::to_string(tm.tm_mday);
    if (bJapanese)
        return y + "年" + std::to_string(tm.tm_mon + 1) + "月" + d + "日";
    return std::string(months[tm.tm_mon]) + " " + d + ", " + y;
}

TEST(Desktop, ClockIsJapaneseUnlessTheUserNamesALocale)
{
    struct Case {
        const char *env;
        bool bJapanese;
        const char *timeRe;
    } cases[] = {
        {"LC_ALL=C.UTF-8", true, R"(([01]?\d|2[0-3]):[0-5]\d:[0-5]\d)"},
        // ICU has its own locale data: the C library's en_US.UTF-8 need not be generated.
        {"LC_ALL=en_US.UTF-8", false, R"((1[0-2]|[1-9]):[0-5]\d:[0-5]\d [AP]M)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        lbtest::Child program({lbtest::ProgramPath().string()}, {c.env});
        HWND hMain = WaitMain();
        ASSERT_NE(hMain, nullptr) << "the main window did not appear";
        const std::string before = Today(c.bJapanese);
        const std::string date = ChildText(hMain, 1000), time = ChildText(hMain, 1001);
        if (date != before) // the day may just have turned
            EXPECT_EQ(date, Today(c.bJapanese));
        EXPECT_TRUE(std::regex_match(time, std::regex(c.timeRe))) << time;
        SendMessageW(hMain, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.Wait(10000), 0);
    }
}
