// The icons in a dialog grow with it: a dialog twice as large (a font resolution of 192
// dots per inch, or a desktop scale of 2) shows them twice as large, every pixel of the
// art a sharp square of four.

#include "dlgbuild.h"
#include "support/testenv.h"
#include "ui/res/resource.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include <cstdlib>
#include <filesystem>

using namespace wndtest;
namespace fs = std::filesystem;

namespace {

// Runs the case below in a process of its own, whose Qt starts with the given scale, and
// gives back the picture it took.
QImage CalendarIconAt(const std::string &env, const fs::path &out)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    int status = -1;
    const std::string log = lbtest::Run("env " + env + " LB_ICON_SHOT=" + lbtest::ShellQuote(out.string()) + " " +
                                            lbtest::ShellQuote(self.string()) +
                                            " --gtest_also_run_disabled_tests"
                                            " --gtest_filter=IconScale.DISABLED_ShootCalendarIcon 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << log;
    return QImage(QString::fromStdString(out.string()));
}

} // namespace

// Not a check by itself: the main window's calendar icon, as drawn, into $LB_ICON_SHOT.
TEST(IconScale, DISABLED_ShootCalendarIcon)
{
    const char *out = getenv("LB_ICON_SHOT");
    ASSERT_NE(out, nullptr);
    HINSTANCE hInst = GetModuleHandleW(nullptr);
    HRSRC hRes = FindResourceW(hInst, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
    ASSERT_NE(hRes, nullptr);
    DlgCtx ctx;
    HWND hDlg = CreateDialogIndirectParamW(hInst, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(hInst, hRes))),
                                           nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx));
    ASSERT_NE(hDlg, nullptr);
    QApplication::processEvents();
    // The calendar is the first of the two icons, in template order.
    QLabel *calendar = nullptr;
    for (HWND c : lb::WndFind(hDlg)->children)
        if (auto *l = qobject_cast<QLabel *>(Widget(c)); l && !l->pixmap().isNull()) {
            calendar = l;
            break;
        }
    ASSERT_NE(calendar, nullptr);
    ASSERT_TRUE(calendar->grab().toImage().save(QString::fromUtf8(out)));
    DestroyWindow(hDlg);
}

TEST(IconScale, TwiceTheDialogShowsTheIconTwiceAsLargeAndSharp)
{
    const fs::path dir = lbtest::Root().parent_path();
    const QImage one = CalendarIconAt("QT_SCALE_FACTOR=1", dir / "one.png");
    ASSERT_EQ(one.size(), QSize(32, 32)) << "the handheld's icon size at 96 dots per inch";
    int drawn = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            drawn += one.pixel(x, y) != one.pixel(31, 31);
    EXPECT_GT(drawn, 100) << "the calendar's 16 x 16 picture";

    struct Case {
        const char *what;
        const char *env;
    } cases[] = {
        {"desktop scale 2", "QT_SCALE_FACTOR=2"},
        {"192 dots per inch, unscaled", "QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=192"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage two = CalendarIconAt(c.env, dir / "two.png");
        ASSERT_EQ(two.size(), QSize(64, 64));
        int wrong = 0;
        for (int y = 0; y < two.height(); ++y)
            for (int x = 0; x < two.width(); ++x)
                wrong += two.pixel(x, y) != one.pixel(x / 2, y / 2);
        EXPECT_EQ(wrong, 0) << "pixels that are not the 1x art's, doubled";
    }
}
