// Text metrics for the dialog layer: a dialog font's base units, the width of a line and
// a button's fitted text.
//
// A dialog needs them before its window maps, when the toolkit has not read the font
// configuration yet (without a template it would meet its fonts only at the first
// paint). So what a start measured is kept in the user's cache, per face, size and
// resolution, and a later start lays its first window out from it without touching a
// font. The cache holds while the fonts and their configuration are as they were (the
// files and folders of the font configuration keep their times); what a start took from
// it is measured again once its first window has painted, and when anything turns out
// otherwise, the cache is mended and every dialog laid out again.
//
// A line's width is the sum of its characters' advances where the face neither kerns nor
// joins characters (no GPOS or kern table, no contextual substitution): exactly what
// shaping the line gives, at the cost of a table look-up, which is what the clock needs
// twice a second.

#include "internal.h"
#include "wnd_local.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kMetricsFile[] = "fonts";
constexpr size_t kMaxLines = 64; // lines whose width the characters do not add up to
const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
const QString kAscii = QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@") + kAlphabet + QStringLiteral("[\\]^_`{|}~");

struct GdiFace {
    QFont font;
    bool verified = true;                        // measured or checked in this process
    bool bUnits = false;
    int baseX = 0, baseY = 0;
    int exact = -1;                              // -1 not known yet
    std::unordered_map<char32_t, int> advances; // 1/64 pixel
};

std::string GdiUtf8(const QString &s) { return s.toStdString(); }

// The face, size and every attribute that can change a text's width.
std::string GdiFaceKey(const QFont &f)
{
    return GdiUtf8(f.toString() + QLatin1Char('|') + f.families().join(QLatin1Char(',')) + QLatin1Char('|') +
                   QString::number(f.hintingPreference()));
}

// What else the cached figures depend on: the toolkit, its platform and style, the screen.
std::string GdiContext()
{
    QScreen *s = QGuiApplication::primaryScreen();
    std::string ctx = std::string("qt ") + qVersion() + " " + GdiUtf8(QGuiApplication::platformName());
    if (QStyle *st = QApplication::style())
        ctx += " " + GdiUtf8(st->name());
    if (s)
        ctx += " " + std::to_string(s->logicalDotsPerInchX()) + " " + std::to_string(s->logicalDotsPerInchY()) +
               " " + std::to_string(s->devicePixelRatio());
    return ctx;
}

// The times of the font configuration's folders and of its files outside them: a font
// installed or removed changes the time of its folder, as does a configuration file added
// to or dropped from a configuration folder. (A configuration file edited in place is
// found out after the first paint, when the faces are measured again.)
std::string GdiStamp(const std::string &paths)
{
    std::string stamp;
    size_t pos = 0;
    while (pos < paths.size()) {
        size_t end = paths.find('\n', pos);
        if (end == std::string::npos)
            end = paths.size();
        struct stat st;
        std::string p = paths.substr(pos, end - pos);
        if (::stat(p.c_str(), &st) == 0)
            stamp += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        else
            stamp += "-\n";
        pos = end + 1;
    }
    return stamp;
}

std::string GdiFontConfigPaths()
{
    FcConfig *config = FcConfigGetCurrent();
    std::vector<std::string> dirs;
    auto each = [](FcStrList *list, const std::function<void(const std::string &)> &fn) {
        while (FcChar8 *s = FcStrListNext(list))
            fn(reinterpret_cast<const char *>(s));
        FcStrListDone(list);
    };
    std::string paths;
    auto add = [&](const std::string &dir) {
        dirs.push_back(dir);
        paths += dir + "\n";
    };
    each(FcConfigGetConfigDirs(config), add);
    each(FcConfigGetFontDirs(config), add);
    each(FcConfigGetConfigFiles(config), [&](const std::string &file) {
        const std::string parent = std::filesystem::path(file).parent_path().string();
        if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
            paths += file + "\n";
    });
    return paths;
}

// A face whose advances add up: nothing in it moves or joins characters by context.
bool GdiFaceAddsUp(const QFont &f)
{
    QRawFont raw = QRawFont::fromFont(f);
    if (!raw.isValid() || !raw.fontTable("GPOS").isEmpty() || !raw.fontTable("kern").isEmpty())
        return false;
    const QByteArray gsub = raw.fontTable("GSUB");
    if (gsub.size() < 10)
        return true;
    auto u16 = [&](int at) {
        return at + 1 < gsub.size() ? (static_cast<uchar>(gsub[at]) << 8) | static_cast<uchar>(gsub[at + 1]) : -1;
    };
    const int list = u16(6), count = u16(list);
    if (list < 0 || count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const int at = list + 2 + i * 6;
        if (at + 4 > gsub.size())
            return false;
        const QByteArray tag = gsub.mid(at, 4);
        for (const char *joining : {"liga", "clig", "calt", "rlig", "rclt"})
            if (tag == joining)
                return false;
    }
    return true;
}

// Characters whose width depends on their neighbours or on the line: marks, controls.
bool GdiAdvanceStands(char32_t c)
{
    return c >= 0x20 && c != 0x7F && !QChar::isMark(c) && QChar::category(c) != QChar::Other_Format;
}

class GdiMetrics {
public:
    void BaseUnits(const QFont &f, int &baseX, int &baseY)
    {
        GdiFace &face = Face(f);
        if (!face.bUnits) {
            m_live = true;
            MeasureUnits(f, face.baseX, face.baseY);
            face.bUnits = true;
            Changed();
        }
        baseX = face.baseX;
        baseY = face.baseY;
    }

    int TextWidth(const QFont &f, const QString &line)
    {
        auto &[faceKey, face] = Entry(f);
        int width = 0;
        if (!m_live) {
            const std::string key = "W\n" + faceKey + "\n" + GdiUtf8(line);
            auto over = m_file.find(key);
            if (over != m_file.end() || Sum(face, line, width)) {
                if (over != m_file.end())
                    width = std::atoi(over->second.c_str());
                m_served.push_back([this, f, key, line, width] { return CheckLine(f, key, line, width); });
                return width;
            }
        } else if (face.exact == 1 && Sum(face, line, width)) {
            return width;
        }
        width = QFontMetrics(f).horizontalAdvance(line);
        Learn(face, line);
        return width;
    }

    std::string Measured(const QFont &f, const std::string &what, const std::function<std::string()> &measure)
    {
        const std::string key = "M\n" + Entry(f).first + "\n" + what;
        auto it = m_file.find(key);
        if (!m_live && it != m_file.end()) {
            m_served.push_back([this, key, measure, was = it->second] {
                const std::string now = Remeasure(key, measure);
                return now.empty() || now == was;
            });
            return it->second;
        }
        m_live = true;
        return Remeasure(key, measure);
    }

    // The first window has painted, so the fonts are loaded: what came from the cache is
    // measured again.
    void Check()
    {
        if (m_checked)
            return;
        m_checked = true;
        m_live = true;
        bool same = true;
        for (auto &[key, face] : m_faces)
            if (!face.verified && m_used.count(key))
                same = Verify(face) && same;
        std::vector<std::function<bool()>> served;
        served.swap(m_served);
        for (const auto &check : served)
            same = check() && same;
        if (!same) {
            Changed();
            lb::DlgRelayoutAll();
        }
        Save();
    }

private:
    // The face of f, with its key. One that an earlier start measured is checked against
    // the font on its first use once the fonts are loaded; before that, after the first
    // paint.
    std::pair<const std::string, GdiFace> &Entry(const QFont &f)
    {
        Load();
        // The clock asks for the same font every second: a copy of it compares at once.
        if (m_recent == m_faces.end() || !(m_recent->second.font == f)) {
            m_recent = m_faces.try_emplace(GdiFaceKey(f)).first;
            m_recent->second.font = f;
        }
        GdiFace &face = m_recent->second;
        if (!face.verified) {
            if (m_live)
                Verify(face);
            else
                m_used.insert(m_recent->first);
        }
        return *m_recent;
    }
    GdiFace &Face(const QFont &f) { return Entry(f).second; }

    // Measures again what the cache says of a face; false when anything differed.
    bool Verify(GdiFace &face)
    {
        face.verified = true;
        int baseX, baseY;
        MeasureUnits(face.font, baseX, baseY);
        bool same = !face.bUnits || (baseX == face.baseX && baseY == face.baseY);
        face.bUnits = true;
        face.baseX = baseX;
        face.baseY = baseY;
        const int exact = GdiFaceAddsUp(face.font) ? 1 : 0;
        same = same && exact == face.exact;
        face.exact = exact;
        QFontMetricsF fm(face.font);
        for (auto &[c, adv] : face.advances) {
            const int now = Advance(fm, c);
            same = same && now == adv;
            adv = now;
        }
        if (!same)
            Changed();
        return same;
    }

    static void MeasureUnits(const QFont &f, int &baseX, int &baseY)
    {
        QFontMetrics fm(f);
        baseX = std::max(1, (fm.horizontalAdvance(kAlphabet) + 26) / 52);
        baseY = std::max(1, fm.height());
    }

    static int Advance(const QFontMetricsF &fm, char32_t c)
    {
        return static_cast<int>(std::lround(fm.horizontalAdvance(QString::fromUcs4(&c, 1)) * 64));
    }

    // The line's width from its characters' advances, when every one is known.
    static bool Sum(const GdiFace &face, const QString &line, int &width)
    {
        long long sum = 0;
        for (char32_t c : line.toUcs4()) {
            auto it = face.advances.find(c);
            if (it == face.advances.end())
                return false;
            sum += it->second;
        }
        width = static_cast<int>((sum + 32) >> 6); // rounded as the toolkit rounds a line
        return true;
    }

    // Measures the face's characters that the line has and the table lacks.
    void Learn(GdiFace &face, const QString &line)
    {
        m_live = true;
        if (face.exact < 0) {
            face.exact = GdiFaceAddsUp(face.font) ? 1 : 0;
            Changed();
        }
        QFontMetricsF fm(face.font);
        QRawFont raw;
        // A new face learns the printable ASCII at once: most texts are made of it.
        const QString text = face.advances.empty() ? line + kAscii : line;
        for (char32_t c : text.toUcs4()) {
            if (face.advances.count(c) || !GdiAdvanceStands(c))
                continue;
            if (!raw.isValid())
                raw = QRawFont::fromFont(face.font);
            if (!raw.supportsCharacter(c))
                continue; // drawn in another face, whose pairs are not known
            face.advances[c] = Advance(fm, c);
            Changed();
        }
    }

    bool CheckLine(const QFont &f, const std::string &key, const QString &line, int width)
    {
        const int real = QFontMetrics(f).horizontalAdvance(line);
        if (real == width)
            return true;
        int sum = 0;
        GdiFace &face = Face(f);
        if (face.exact != 1 || !Sum(face, line, sum) || sum != real) {
            size_t lines = 0;
            for (const auto &entry : m_file)
                lines += entry.first.rfind("W\n", 0) == 0;
            if (lines >= kMaxLines)
                std::erase_if(m_file, [](const auto &entry) { return entry.first.rfind("W\n", 0) == 0; });
            m_file[key] = std::to_string(real);
        }
        return false;
    }

    std::string Remeasure(const std::string &key, const std::function<std::string()> &measure)
    {
        std::string value = measure();
        if (!value.empty() && m_file[key] != value) {
            m_file[key] = value;
            Changed();
        }
        return value;
    }

    // Written once the first window has painted, and after that whenever something new
    // was measured, a second later, so that a burst of texts makes one write.
    void Changed()
    {
        m_dirty = true;
        if (m_checked && !m_saveQueued) {
            m_saveQueued = true;
            QTimer::singleShot(1000, lb::QtApp(), [this] {
                m_saveQueued = false;
                Save();
            });
        }
    }

    void Load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        m_file = lb::CacheRead(kMetricsFile);
        auto paths = m_file.find("paths");
        auto stamp = m_file.find("stamp");
        auto ctx = m_file.find("ctx");
        if (paths == m_file.end() || stamp == m_file.end() || ctx == m_file.end() || ctx->second != GdiContext() ||
            stamp->second != GdiStamp(paths->second)) {
            m_file.clear();
            return;
        }
        for (auto it = m_file.begin(); it != m_file.end();) {
            const std::string &k = it->first;
            const bool units = k.rfind("F\n", 0) == 0, chars = k.rfind("A\n", 0) == 0;
            if (units || chars) {
                GdiFace &face = m_faces[k.substr(2)];
                face.verified = false;
                if (units)
                    ParseFace(face, it->second);
                else
                    ParseAdvances(face, it->second);
                it = m_file.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void ParseFace(GdiFace &face, const std::string &v)
    {
        int bx = 0, by = 0, exact = -1;
        if (std::sscanf(v.c_str(), "%d %d %d", &bx, &by, &exact) == 3 && bx > 0 && by > 0 && exact >= -1 && exact <= 1) {
            face.bUnits = true;
            face.baseX = bx;
            face.baseY = by;
            face.exact = exact;
        }
    }

    static void ParseAdvances(GdiFace &face, const std::string &v)
    {
        const char *p = v.data(), *end = v.data() + v.size();
        while (p < end) {
            unsigned long c = 0;
            int adv = 0;
            auto r1 = std::from_chars(p, end, c);
            if (r1.ec != std::errc() || r1.ptr == end || *r1.ptr != ':')
                break;
            auto r2 = std::from_chars(r1.ptr + 1, end, adv);
            if (r2.ec != std::errc() || c > 0x10FFFF || adv < 0)
                break;
            face.advances[static_cast<char32_t>(c)] = adv;
            p = r2.ptr;
            while (p < end && *p == ' ')
                ++p;
        }
    }

    void Save()
    {
        if (!m_dirty)
            return;
        m_dirty = false;
        if (!m_file.count("paths")) {
            m_file["paths"] = GdiFontConfigPaths();
            m_file["stamp"] = GdiStamp(m_file["paths"]);
            m_file["ctx"] = GdiContext();
        }
        lb::CacheMap out = m_file;
        for (const auto &[key, face] : m_faces) {
            if (face.bUnits)
                out["F\n" + key] = std::to_string(face.baseX) + " " + std::to_string(face.baseY) + " " +
                                   std::to_string(face.exact);
            std::string adv;
            for (const auto &[c, a] : face.advances)
                adv += std::to_string(static_cast<unsigned long>(c)) + ":" + std::to_string(a) + " ";
            if (!adv.empty())
                out["A\n" + key] = adv;
        }
        lb::CacheWrite(kMetricsFile, out);
    }

    bool m_loaded = false;
    bool m_live = false;    // the toolkit has loaded fonts in this process
    bool m_checked = false; // the first window has painted
    bool m_dirty = false;
    bool m_saveQueued = false;
    lb::CacheMap m_file; // "ctx", "paths", "stamp", "M..." measurements, "W..." lines
    std::map<std::string, GdiFace> m_faces;
    std::map<std::string, GdiFace>::iterator m_recent = m_faces.end(); // the last one asked for
    std::set<std::string> m_used; // faces from the cache used before the fonts were loaded
    std::vector<std::function<bool()>> m_served;
};

GdiMetrics &Metrics()
{
    static GdiMetrics *m = new GdiMetrics; // its save timer may fire during exit
    return *m;
}

} // namespace

namespace lb {

void GdiBaseUnits(const QFont &f, int &baseX, int &baseY) { Metrics().BaseUnits(f, baseX, baseY); }

int GdiTextWidth(const QFont &f, const QString &line) { return Metrics().TextWidth(f, line); }

std::string GdiMeasured(const QFont &f, const std::string &what, const std::function<std::string()> &measure)
{
    return Metrics().Measured(f, what, measure);
}

void GdiFirstPaint()
{
    static bool queued = false;
    if (!queued) {
        queued = true;
        QTimer::singleShot(0, QtApp(), [] { Metrics().Check(); });
    }
}

} // namespace lb
