// Icons of the program's resources: an icon group's images as Qt images, the picture a
// dialog's icon control shows at the dialog's scale, and the program's own icon, which
// its windows carry for the task bar and the window switcher.

#include "internal.h"
#include "wnd_local.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The handheld's icon size, in pixels at 96 dots per inch.
constexpr int kIconSize = 32;

struct IcoEntry {
    int nSize;  // width in pixels (0 in the group means 256)
    int nBits;  // colour depth
    WORD wId;   // the RT_ICON resource of the image
};

std::vector<IcoEntry> IcoGroupEntries(HINSTANCE inst, HRSRC hGroup)
{
    std::vector<IcoEntry> out;
    DWORD cbGroup = SizeofResource(inst, hGroup);
    const BYTE *grp = static_cast<const BYTE *>(LockResource(LoadResource(inst, hGroup)));
    if (!grp || cbGroup < 6)
        return out;
    WORD count;
    std::memcpy(&count, grp + 4, 2);
    for (int i = 0; i < count && 6 + (i + 1) * 14 <= static_cast<int>(cbGroup); ++i) {
        const BYTE *e = grp + 6 + i * 14;
        IcoEntry ie;
        ie.nSize = e[0] ? e[0] : 256;
        WORD bits;
        std::memcpy(&bits, e + 6, 2);
        ie.nBits = bits;
        std::memcpy(&ie.wId, e + 12, 2);
        out.push_back(ie);
    }
    return out;
}

// One icon image: a PNG, or a DIB (colour bits over an AND mask of transparency).
QImage IcoDecode(const BYTE *p, DWORD cb)
{
    if (!p || cb < 40)
        return {};
    if (std::memcmp(p, "\x89PNG", 4) == 0)
        return QImage::fromData(p, static_cast<int>(cb));
    DWORD hdrSize, clrUsed;
    int32_t width, height2;
    WORD bpp;
    std::memcpy(&hdrSize, p, 4);
    std::memcpy(&width, p + 4, 4);
    std::memcpy(&height2, p + 8, 4);
    std::memcpy(&bpp, p + 14, 2);
    std::memcpy(&clrUsed, p + 32, 4);
    const int height = height2 / 2;
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || hdrSize < 40 || hdrSize > cb)
        return {};
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return {};
    const size_t colours = bpp <= 8 ? (clrUsed ? clrUsed : (1u << bpp)) : 0;
    const size_t xorStride = ((width * bpp + 31) / 32) * 4;
    const size_t andStride = ((width + 31) / 32) * 4;
    const size_t palOff = hdrSize, xorOff = palOff + colours * 4, andOff = xorOff + xorStride * height;
    if (colours > 256 || andOff + andStride * height > cb)
        return {};
    QImage img(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const BYTE *row = p + xorOff + xorStride * (height - 1 - y);
        const BYTE *mask = p + andOff + andStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            QRgb c;
            auto pal = [&](size_t i) {
                const BYTE *q = p + palOff + 4 * std::min(i, colours - 1);
                return qRgb(q[2], q[1], q[0]);
            };
            switch (bpp) {
            case 1:
                c = pal((row[x / 8] >> (7 - x % 8)) & 1);
                break;
            case 4:
                c = pal(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
                break;
            case 8:
                c = pal(row[x]);
                break;
            case 24:
                c = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                break;
            default:
                c = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
                break;
            }
            bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            if (bpp == 32 && !transparent)
                img.setPixel(x, y, c);
            else
                img.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0) : (c | 0xFF000000u));
        }
    }
    return img;
}

QImage IcoImage(HINSTANCE inst, WORD wId)
{
    HRSRC hIcon = FindResourceW(inst, MAKEINTRESOURCEW(wId), RT_ICON);
    if (!hIcon)
        return {};
    return IcoDecode(static_cast<const BYTE *>(LockResource(LoadResource(inst, hIcon))), SizeofResource(inst, hIcon));
}

// The image to draw at nPixels: the smallest that is at least as large (of the most
// colours), else the largest there is.
const IcoEntry *IcoPick(const std::vector<IcoEntry> &entries, int nPixels)
{
    const IcoEntry *best = nullptr;
    for (const IcoEntry &e : entries) {
        if (!best) {
            best = &e;
            continue;
        }
        const bool fits = e.nSize >= nPixels, bestFits = best->nSize >= nPixels;
        if (fits != bestFits) {
            if (fits)
                best = &e;
        } else if (e.nSize != best->nSize) {
            if (fits ? e.nSize < best->nSize : e.nSize > best->nSize)
                best = &e;
        } else if (e.nBits > best->nBits) {
            best = &e;
        }
    }
    return best;
}

// Pixel art grows by whole pixels: to the next whole multiple first, so that every
// source pixel stays a sharp square, and only then, if need be, smoothly down.
QImage IcoScale(const QImage &img, int nPixels)
{
    if (img.width() == nPixels || img.isNull())
        return img;
    if (nPixels < img.width())
        return img.scaled(nPixels, nPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int k = (nPixels + img.width() - 1) / img.width();
    QImage big = img.scaled(img.width() * k, img.height() * k, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (big.width() == nPixels)
        return big;
    return big.scaled(nPixels, nPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

namespace lb {

QPixmap IcoDialogPixmap(HINSTANCE inst, LPCWSTR name, qreal devicePixelRatio)
{
    HRSRC hGroup = FindResourceW(inst, name, RT_GROUP_ICON);
    if (!hGroup)
        return {};
    // A dialog grows with the font's resolution, and the desktop may scale it once more.
    const qreal scale = GdiLogPixelsY() / 96.0 * devicePixelRatio;
    const int nPixels = std::max(1, static_cast<int>(std::lround(kIconSize * scale)));
    std::vector<IcoEntry> entries = IcoGroupEntries(inst, hGroup);
    const IcoEntry *e = IcoPick(entries, nPixels);
    if (!e)
        return {};
    QImage img = IcoImage(inst, e->wId);
    if (img.isNull())
        return {};
    // The picture keeps its place in the image: a 16-pixel picture in the corner of a
    // 32-pixel image stays in the corner of the larger one.
    const int nTarget = std::max(1, static_cast<int>(std::lround(img.width() * nPixels / double(e->nSize))));
    QPixmap pm = QPixmap::fromImage(IcoScale(img, nTarget));
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon IcoProgramIcon()
{
    QIcon icon;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    HRSRC hGroup = ResFirstOfType(RT_GROUP_ICON);
    if (!hGroup)
        return icon;
    for (const IcoEntry &e : IcoGroupEntries(inst, hGroup)) {
        QImage img = IcoImage(inst, e.wId);
        if (!img.isNull())
            icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

} // namespace lb
