// Dialog layout from the font metrics kept in the user's cache: a later start lays its
// window out as the first one did, without reading a font before its window maps; a
// cache that no longer fits the fonts is mended once the window has painted.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QAbstractButton>
#include <QLabel>

#include "support/testenv.h"

#include <fstream>
#include <functional>
#include <sstream>

using namespace wndtest;

namespace {

std::filesystem::path CacheFile() { return lbtest::CacheDir() / "fonts"; }

// Every line of the cache whose key starts with prefix gets the value that change makes.
void Doctor(const std::string &prefix, const std::function<std::string(const std::string &)> &change)
{
    std::stringstream in(lbtest::ReadFile(CacheFile())), out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            const size_t tab = line.find('\t') + 1;
            line = line.substr(0, tab) + change(line.substr(tab));
        }
        out << line << '\n';
    }
    lbtest::WriteFile(CacheFile(), out.str());
}

std::string Doubled(const std::string &advances)
{
    std::stringstream in(advances);
    std::string out;
    for (std::string one; in >> one;) {
        const size_t colon = one.find(':');
        out += one.substr(0, colon + 1) + std::to_string(2 * std::stoi(one.substr(colon + 1))) + " ";
    }
    return out;
}

bool FontFileMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/fonts/") != std::string::npos)
            return true;
    return false;
}

// Notes whether a font file was mapped when the dialog first painted, before any of its
// controls: what the window needed to map was had without one.
class FirstPaintWatch : public QObject {
public:
    using QObject::QObject;
    bool painted = false, fontsBeforePaint = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!painted && e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget *>(o)->isWindow()) {
            painted = true;
            fontsBeforePaint = FontFileMapped();
        }
        return false;
    }
};

void OpenLikeTheClock(HWND h)
{
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(24, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 72);
    lf.lfCharSet = DEFAULT_CHARSET;
    std::copy_n(u"ＭＳＰゴシック", 7, lf.lfFaceName);
    SendMessageW(GetDlgItem(h, 1001), WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectW(&lf)), TRUE);
    SetWindowTextW(GetDlgItem(h, 1000), u"Wednesday, September 30, 2026");
    SetWindowTextW(GetDlgItem(h, 1001), u"12:59:58 PM");
    SetWindowTextW(GetDlgItem(h, 1004), u"12:30に鳴らす\n(15分後に繰り返し)");
    SetWindowTextW(GetDlgItem(h, 1017), u"次回: 2026/12/19 12:30");
}

// The program's main window opened as the clock opens it, in a child forked before this
// process made anything of Qt, so that it starts as a new process does: its layout once
// it has painted and settled, and whether it read a font before it first painted.
std::string LayoutOfNewStart(bool *fontsBeforePaint = nullptr)
{
    const std::string out = lbtest::InForkedChild([] {
        HMODULE m = GetModuleHandleW(nullptr);
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(102), RT_DIALOG);
        auto *watch = new FirstPaintWatch(lb::QtApp());
        lb::QtApp()->installEventFilter(watch);
        DlgCtx ctx;
        ctx.onInit = OpenLikeTheClock;
        HWND h = r ? CreateDialogIndirectParamW(m, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(m, r))),
                                                nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx))
                   : nullptr;
        if (!h)
            return std::string("<no window>");
        // Settled: the figures taken from the cache are checked once the window has painted
        // (a window that never paints is reported below).
        (void)QTest::qWaitFor([watch] { return watch->painted; }, 10000);
        QTest::qWait(300);
        std::ostringstream out;
        QWidget *dlg = Widget(h);
        out << (watch->fontsBeforePaint ? "fonts " : "") << (watch->painted ? "painted\n" : "not painted\n");
        out << "dialog " << dlg->width() << "x" << dlg->height() << "\n";
        for (HWND c : lb::WndFind(h)->children) {
            QWidget *w = Widget(c);
            QString shown;
            if (auto *l = qobject_cast<QLabel *>(w))
                shown = l->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                shown = b->text();
            out << GetDlgCtrlID(c) << " " << w->x() << "," << w->y() << " " << w->width() << "x" << w->height()
                << " " << shown.replace(u'\n', u'|').toStdString() << "\n";
        }
        return out.str();
    });
    if (fontsBeforePaint)
        *fontsBeforePaint = out.rfind("fonts ", 0) == 0;
    EXPECT_NE(out.find("painted\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("not painted"), std::string::npos) << out;
    const size_t first = out.find('\n');
    return first == std::string::npos ? out : out.substr(first + 1);
}

} // namespace

TEST(FontMetricsCache, LaterStartLooksTheSameWithoutReadingAFont)
{
    bool fonts = false;
    const std::string cold = LayoutOfNewStart(&fonts);
    ASSERT_NE(cold.find("1004 "), std::string::npos) << cold;
    EXPECT_TRUE(fonts) << "without a cache the layout reads the fonts";
    ASSERT_TRUE(std::filesystem::exists(CacheFile()));
    const std::string learned = lbtest::ReadFile(CacheFile());

    EXPECT_EQ(LayoutOfNewStart(&fonts), cold);
    EXPECT_FALSE(fonts) << "a font was read before the window first painted";
    EXPECT_EQ(lbtest::ReadFile(CacheFile()), learned) << "nothing new to keep";
}

TEST(FontMetricsCache, WrongFiguresAreMendedOnceTheWindowHasPainted)
{
    const std::string cold = LayoutOfNewStart();
    const std::string learned = lbtest::ReadFile(CacheFile());
    const struct {
        const char *what;
        std::string prefix;
        std::function<std::string(const std::string &)> change;
    } cases[] = {
        {"base units", "F\\n", [](const std::string &) { return "9 17 1"; }},
        {"character advances", "A\\n", Doubled},
        {"a check box's lines", "M\\n", [](const std::string &) { return "40\\n12:30\\nに鳴らす"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Doctor(c.prefix, c.change);
        EXPECT_EQ(LayoutOfNewStart(), cold);
        EXPECT_EQ(LayoutOfNewStart(), cold) << "the mended cache";
        lbtest::WriteFile(CacheFile(), learned);
    }
    // The same wrong figures from fonts that have changed since: not used at all.
    Doctor("F\\n", [](const std::string &) { return "9 17 1"; });
    Doctor("stamp", [](const std::string &) { return "1.0\\n"; });
    EXPECT_EQ(LayoutOfNewStart(), cold);
    EXPECT_EQ(lbtest::ReadFile(CacheFile()), learned);
}

TEST(FontMetricsCache, LineWidthsAreWhatShapingGives)
{
    // Once the fonts are loaded, the clock's lines are measured from the characters'
    // advances where the face allows it: the same widths as shaping the whole line.
    const QString lines[] = {
        QStringLiteral("12:59:58 PM"), QStringLiteral("Wednesday, September 30, 2026"), QStringLiteral(u"2026年12月18日"),
        QStringLiteral(u"次回: 2026/12/19 6:30"), QStringLiteral(u"&Waveﾌｧｲﾙ:"), QStringLiteral("AVATAR To fi ffl"),
        QStringLiteral(u"か\u3099が"), QStringLiteral(u"tab\there"), QStringLiteral(u"\U0001F514 bell"), QString(),
    };
    for (int px : {12, 32}) {
        LOGFONTW lf{};
        lf.lfHeight = -px;
        std::copy_n(u"ＭＳ Ｐゴシック", 8, lf.lfFaceName);
        const QFont f = lb::GdiQFont(CreateFontIndirectW(&lf));
        const QFontMetrics fm(f);
        for (const QString &line : lines) {
            SCOPED_TRACE(std::to_string(px) + " px: " + line.toStdString());
            EXPECT_EQ(lb::GdiTextWidth(f, line), fm.horizontalAdvance(line)) << "first, from the font";
            EXPECT_EQ(lb::GdiTextWidth(f, line), fm.horizontalAdvance(line)) << "then from the advances";
        }
    }
}
