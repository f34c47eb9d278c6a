// Fonts and the screen's device capabilities on Qt. A font handle stands for a QFont
// made from its LOGFONTW; the handheld's Japanese Gothic faces map to installed ones.

#include "internal.h"
#include "wnd_local.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Keeps the request beside the font made from it: GetObjectW copies lf back unchanged, while
// GdiQFont hands out font, whose pixel size may have been worked out from a cell height.
struct GdiFont {
    LOGFONTW lf;
    QFont font;
};

// The table owns the fonts, and being in it is what makes a handle valid: lookups compare the
// handle's value and never follow it as a pointer.
std::map<HFONT, std::unique_ptr<GdiFont>> &GdiFontTable()
{
    static std::map<HFONT, std::unique_ptr<GdiFont>> table;
    return table;
}

// The screen DC is one fixed handle: it has nothing to release.
HDC const kScreenDc = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x5C4EE7));

// QtApp comes first because the screen list belongs to the application object. The result is null
// when there is no screen, so callers test it.
QScreen *GdiScreen()
{
    lb::QtApp();
    return QGuiApplication::primaryScreen();
}

// Faces the handheld's dialogs name, and what stands for them here, first found first.
QStringList GdiFamiliesFor(const std::u16string &face)
{
    static const QStringList kGothic = {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")};
    QString f = QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size())).trimmed();
    // Inner spaces, ASCII or ideographic, are dropped for the comparison only; f keeps them, since
    // Qt needs the family name as written.
    QString compact = f;
    compact.remove(QChar(u' ')).remove(QChar(u'\u3000'));
    if (f.isEmpty() || compact == QStringLiteral(u"ＭＳＰゴシック") || compact == QStringLiteral(u"MSPゴシック") ||
        compact.compare(QStringLiteral("MSPGothic"), Qt::CaseInsensitive) == 0 ||
        compact == QStringLiteral(u"ＭＳゴシック") || compact == QStringLiteral(u"MSゴシック") ||
        compact.compare(QStringLiteral("MSGothic"), Qt::CaseInsensitive) == 0 ||
        compact.compare(QStringLiteral("System"), Qt::CaseInsensitive) == 0 ||
        compact.compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) == 0)
        return kGothic;
    // An unlisted face is tried first, with the Gothic ones behind it.
    QStringList l{f};
    l += kGothic;
    return l;
}

QFont GdiFontFromLogFont(const LOGFONTW &lf)
{
    std::u16string face;
    // A name may fill the whole array without a terminator, so the bound ends the loop too.
    for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i)
        face.push_back(lf.lfFaceName[i]);
    QFont font;
    font.setFamilies(GdiFamiliesFor(face));
    font.setStyleStrategy(QFont::PreferDefault);
    font.setHintingPreference(QFont::PreferNoHinting);
    if (lf.lfHeight < 0) {
        // A negative height is the character height without internal leading: -12 gives 12 pixels.
        font.setPixelSize(static_cast<int>(-static_cast<long long>(lf.lfHeight)));
    } else if (lf.lfHeight > 0) {
        // A positive height is the cell height (ascent + descent).
        font.setPixelSize(lf.lfHeight);
        QFontMetrics fm(font);
        int cell = fm.ascent() + fm.descent();
        // The trial size shows the face's ratio of cell to pixel size: if height 20 gives a cell
        // of 25, the font gets 20 * 20 / 25 = 16 pixels.
        if (cell > 0)
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(double(lf.lfHeight) * lf.lfHeight / cell))));
    } else {
        // Height 0 takes a default of 9 points: 12 pixels at 96 dots per inch.
        font.setPixelSize(MulDiv(9, lb::GdiLogPixelsY(), 72));
    }
    if (lf.lfWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 100, 900)));
    else
        font.setWeight(QFont::Normal);
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

} // namespace

namespace lb {

HFONT GdiCreateFont(const LOGFONTW &lf)
{
    // Handles count upwards and are not reused after DeleteObject, so a stale one does not come to
    // name a newer font.
    static uintptr_t next = 0x6F000;
    // The application must exist before the font is built, as a positive height is measured with
    // QFontMetrics.
    QtApp();
    auto f = std::make_unique<GdiFont>();
    f->lf = lf;
    f->font = GdiFontFromLogFont(lf);
    HFONT h = reinterpret_cast<HFONT>(next += 4);
    GdiFontTable().emplace(h, std::move(f));
    return h;
}

bool GdiFontValid(HFONT f) { return f && GdiFontTable().count(f) != 0; }

// Returns a copy, which outlives the handle; an unknown handle gives Qt's default font.
QFont GdiQFont(HFONT f)
{
    auto &t = GdiFontTable();
    auto it = t.find(f);
    return it == t.end() ? QFont() : it->second->font;
}

int GdiLogPixelsY()
{
    QScreen *s = GdiScreen();
    return s ? static_cast<int>(std::lround(s->logicalDotsPerInchY())) : 96;
}

} // namespace lb

HFONT WINAPI CreateFontIndirectW(const LOGFONTW *lplf)
{
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return lb::GdiCreateFont(*lplf);
}

// Only fonts are in the table, so null or any other object fails with ERROR_INVALID_HANDLE.
BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    auto &t = GdiFontTable();
    auto it = t.find(static_cast<HFONT>(ho));
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Windows that use the font keep their copy of it.
    t.erase(it);
    return TRUE;
}

int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    auto &t = GdiFontTable();
    auto it = t.find(static_cast<HFONT>(h));
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!pv)
        return static_cast<int>(sizeof(LOGFONTW));
    int n = std::min<int>(c, static_cast<int>(sizeof(LOGFONTW)));
    // Leaves before a negative count could become a huge size_t in the copy.
    if (n <= 0)
        return 0;
    std::memcpy(pv, &it->second->lf, static_cast<size_t>(n));
    return n;
}

HDC WINAPI GetDC(HWND hWnd)
{
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Called for its side effect, starting Qt; the screen itself is looked up again by
    // GetDeviceCaps.
    GdiScreen();
    return kScreenDc;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) { return hDC == kScreenDc ? 1 : 0; }

int WINAPI GetDeviceCaps(HDC hdc, int index)
{
    if (hdc != kScreenDc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    QScreen *s = GdiScreen();
    if (!s)
        return 0;
    switch (index) {
    case LOGPIXELSX:
        return static_cast<int>(std::lround(s->logicalDotsPerInchX()));
    case LOGPIXELSY:
        return static_cast<int>(std::lround(s->logicalDotsPerInchY()));
    case HORZRES:
        return s->geometry().width();
    case VERTRES:
        return s->geometry().height();
    case HORZSIZE:
        // Qt gives the physical size in millimetres, the unit HORZSIZE and VERTSIZE use.
        return static_cast<int>(std::lround(s->physicalSize().width()));
    case VERTSIZE:
        return static_cast<int>(std::lround(s->physicalSize().height()));
    case BITSPIXEL:
        return s->depth();
    case PLANES:
        return 1;
    default:
        return 0;
    }
}
