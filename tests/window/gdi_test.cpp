// Fonts and the screen's capabilities: the handheld's face names map to the installed
// Gothic face, heights in pixels as LOGFONTW states them.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

using namespace wndtest;

namespace {

// Checks that GetDeviceCaps repeats what Qt reports for the primary screen, and that a LOGFONTW
// becomes a QFont of the expected family, size and weight. Font fills in the request,
// CreateFontIndirectW turns it into a handle, and lb::GdiQFont gives the QFont behind that handle
// for Qt's own classes to measure. Fonts made here are deleted by the test that made them.
LOGFONTW Font(LONG height, const char16_t *face, LONG weight = 0)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Stopping one short of LF_FACESIZE leaves the last element at the zero it got from lf{}, so a
    // face name of any length ends up terminated.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

} // namespace

TEST(Gdi, ScreenResolutionIsTheLogicalDpi)
{
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    QScreen *s = QGuiApplication::primaryScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), qRound(s->logicalDotsPerInchY()));
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), qRound(s->logicalDotsPerInchX()));
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), s->geometry().width());
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), s->geometry().height());
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(0x1234), LOGPIXELSY), 0) << "not a device context";
}

TEST(Gdi, FaceNamesAndHeights)
{
    // A negative height asks for that many pixels of character height, so -43 must give a
    // pixelSize of 43. Weight 0 leaves the choice open and is expected to come out as not bold.
    struct Case {
        const char *name;
        LONG height;
        const char16_t *face;
        LONG weight;
        const char *family;
        int pixels; // the character height asked for (negative heights)
    } cases[] = {
        {"clock font", -32, u"ＭＳＰゴシック", 0, "IPAPGothic", 32},
        {"clock font at 131 dpi", -43, u"ＭＳＰゴシック", 0, "IPAPGothic", 43},
        {"dialog face with the space", -12, u"ＭＳ Ｐゴシック", 0, "IPAPGothic", 12},
        {"bold", -12, u"ＭＳ Ｐゴシック", FW_BOLD, "IPAPGothic", 12},
        {"no face", -14, u"", 0, "IPAPGothic", 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LOGFONTW lf = Font(c.height, c.face, c.weight);
        HFONT f = CreateFontIndirectW(&lf);
        ASSERT_NE(f, nullptr);
        QFont q = lb::GdiQFont(f);
        EXPECT_EQ(QFontInfo(q).family().toStdString(), c.family);
        EXPECT_EQ(q.pixelSize(), c.pixels);
        EXPECT_EQ(q.bold(), c.weight >= FW_BOLD);
        EXPECT_TRUE(DeleteObject(f));
        EXPECT_FALSE(DeleteObject(f)) << "deleted once only";
    }

    // A positive height is the cell height: ascent and descent together.
    LOGFONTW cell = Font(40, u"ＭＳＰゴシック");
    HFONT f = CreateFontIndirectW(&cell);
    QFontMetrics fm(lb::GdiQFont(f));
    // Ascent and descent are whole pixels, so their sum may miss the 40 asked for by one: 39 to 41
    // pass.
    EXPECT_LE(std::abs(fm.ascent() + fm.descent() - 40), 1) << fm.ascent() << "+" << fm.descent();
    DeleteObject(f);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}
