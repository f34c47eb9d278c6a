// Date and time formatting in the user's LC_TIME locale.
//
// Without a picture the locale's own patterns are used: the short or long date, and
// the medium time (the short time without seconds). With a picture the numbers are
// written here and the names (days, months, AM/PM, era) come from the locale.
//
// ICU knows the patterns and names; asking it costs milliseconds and megabytes of its
// data, and the clock asks twice a second. So what it says of a locale is kept in the
// user's cache (renewed when the ICU libraries change), and the text is written here
// from the pattern: the steady state never touches ICU. A pattern is written here only
// once it has been seen to give exactly what ICU gives over a spread of dates and times;
// one with fields this code does not write, other digits or another calendar stays
// ICU's to format.

#include "locale_internal.h"

#include <cstdlib>
#include <cstring>
#include <link.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

// --- which locale ------------------------------------------------------------------

// The user's locale for dates and times: LC_ALL, then LC_TIME, then LANG, without its
// codeset and modifier ("ja_JP.UTF-8@mod" -> "ja_JP"). A user who names no locale (none
// set, C or POSIX, with any codeset, as a fresh system's C.UTF-8) gets the device's own:
// Japanese, the language of every other text on the screen.
std::string LocUserLocaleName()
{
    std::string name;
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX")
        name = "ja_JP";
    return name;
}

bool LocFromLcid(LCID lcid, std::string &name)
{
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL) {
        name = LocUserLocaleName();
        return true;
    }
    return lb::LocIcuLcidName(lcid, name);
}

// --- the instant -----------------------------------------------------------------------

int LocMonthLength(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool LocValidDate(const SYSTEMTIME &st)
{
    return st.wYear >= 1 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= LocMonthLength(st.wYear, st.wMonth);
}

bool LocValidTime(const SYSTEMTIME &st)
{
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// 1 (Sunday) to 7, on the proleptic Gregorian calendar.
int LocWeekday(const SYSTEMTIME &st)
{
    static const int shift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = st.wYear - (st.wMonth < 3 ? 1 : 0);
    return (y + y / 4 - y / 100 + y / 400 + shift[st.wMonth - 1] + st.wDay) % 7 + 1;
}

// --- writing ------------------------------------------------------------------------

void LocNumber(std::u16string &out, int n, int width)
{
    char16_t digits[12];
    int len = 0;
    do {
        digits[len++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n > 0 && len < 12);
    for (int i = len; i < width; ++i)
        out += u'0';
    while (len > 0)
        out += digits[--len];
}

void LocName(std::u16string &out, const lb::LocNames &names, const char *field, int value)
{
    auto it = names.find(field + std::to_string(value));
    if (it != names.end())
        out += it->second;
}

bool LocIsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// One field of an ICU pattern; false for one this code does not write.
bool LocPatternField(std::u16string &out, const lb::LocNames &names, char16_t f, int n, const SYSTEMTIME &st)
{
    static const char *const kMonth[] = {"MMM", "MMMM"}, *const kAlone[] = {"LLL", "LLLL"};
    switch (f) {
    case u'G':
        if (n > 4)
            return false;
        LocName(out, names, n == 4 ? "GGGG" : "G", 1);
        return true;
    case u'y':
        if (n == 2)
            LocNumber(out, st.wYear % 100, 2);
        else
            LocNumber(out, st.wYear, n);
        return true;
    case u'M':
    case u'L':
        if (n > 4)
            return false;
        if (n <= 2)
            LocNumber(out, st.wMonth, n);
        else
            LocName(out, names, (f == u'M' ? kMonth : kAlone)[n - 3], st.wMonth);
        return true;
    case u'd':
        LocNumber(out, st.wDay, n);
        return true;
    case u'E':
        if (n > 4)
            return false;
        LocName(out, names, n == 4 ? "EEEE" : "EEE", LocWeekday(st));
        return true;
    case u'a':
        if (n > 3)
            return false;
        LocName(out, names, "a", st.wHour < 12 ? 0 : 1);
        return true;
    case u'h':
        LocNumber(out, st.wHour % 12 == 0 ? 12 : st.wHour % 12, n);
        return true;
    case u'H':
        LocNumber(out, st.wHour, n);
        return true;
    case u'K':
        LocNumber(out, st.wHour % 12, n);
        return true;
    case u'k':
        LocNumber(out, st.wHour == 0 ? 24 : st.wHour, n);
        return true;
    case u'm':
        LocNumber(out, st.wMinute, n);
        return true;
    case u's':
        LocNumber(out, st.wSecond, n);
        return true;
    default:
        return false;
    }
}

// Writes st by an ICU pattern: runs of a letter are fields, 'quoted' text and every
// other character literal text, '' a quote.
bool LocWritePattern(std::u16string_view p, const lb::LocNames &names, const SYSTEMTIME &st, std::u16string &out)
{
    out.clear();
    for (size_t i = 0; i < p.size();) {
        char16_t c = p[i];
        if (c == u'\'') {
            if (i + 1 < p.size() && p[i + 1] == u'\'') {
                out += u'\'';
                i += 2;
                continue;
            }
            for (++i; i < p.size(); ++i) {
                if (p[i] == u'\'') {
                    if (i + 1 < p.size() && p[i + 1] == u'\'') {
                        out += u'\'';
                        ++i;
                        continue;
                    }
                    break;
                }
                out += p[i];
            }
            ++i;
        } else if (LocIsLetter(c)) {
            size_t start = i;
            while (i < p.size() && p[i] == c)
                ++i;
            if (!LocPatternField(out, names, c, static_cast<int>(i - start), st))
                return false;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

// --- pictures ------------------------------------------------------------------------

struct LocPicItem {
    char16_t chField = 0; // 0: literal
    int nCount = 0;
    std::u16string text;
};

// Splits a picture into runs of the family's letters and literal text ('quoted' text,
// with '' for a quote, and every other character).
std::vector<LocPicItem> LocSplitPicture(LPCWSTR pic, const std::u16string &letters)
{
    std::vector<LocPicItem> items;
    auto literal = [&](char16_t c) {
        if (items.empty() || items.back().chField != 0)
            items.push_back({});
        items.back().text += c;
    };
    for (size_t i = 0; pic[i];) {
        char16_t c = pic[i];
        if (c == u'\'') {
            ++i;
            while (pic[i]) {
                if (pic[i] == u'\'') {
                    if (pic[i + 1] == u'\'') {
                        literal(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal(pic[i++]);
            }
        } else if (letters.find(c) != std::u16string::npos) {
            size_t start = i;
            while (pic[i] == c)
                ++i;
            items.push_back({c, static_cast<int>(i - start), {}});
        } else {
            literal(c);
            ++i;
        }
    }
    return items;
}

void LocDatePicture(const lb::LocNames &names, const SYSTEMTIME &st, LPCWSTR pic, std::u16string &out)
{
    for (const LocPicItem &it : LocSplitPicture(pic, u"dMyg")) {
        switch (it.chField) {
        case 0:
            out += it.text;
            break;
        case u'd':
            if (it.nCount <= 2)
                LocNumber(out, st.wDay, it.nCount);
            else
                LocName(out, names, it.nCount == 3 ? "EEE" : "EEEE", LocWeekday(st));
            break;
        case u'M':
            if (it.nCount <= 2)
                LocNumber(out, st.wMonth, it.nCount);
            else
                LocName(out, names, it.nCount == 3 ? "MMM" : "MMMM", st.wMonth);
            break;
        case u'y':
            if (it.nCount <= 2)
                LocNumber(out, st.wYear % 100, it.nCount);
            else
                LocNumber(out, st.wYear, 4);
            break;
        case u'g':
            LocName(out, names, "G", 1); // valid dates are all of the common era
            break;
        }
    }
}

void LocTimePicture(const lb::LocNames &names, DWORD dwFlags, const SYSTEMTIME &st, LPCWSTR pic, std::u16string &out)
{
    std::vector<LocPicItem> items = LocSplitPicture(pic, u"hHmst");
    // A field the flags leave out goes together with the separator before it.
    auto dropped = [&](char16_t f) {
        return (f == u't' && (dwFlags & TIME_NOTIMEMARKER)) ||
               (f == u's' && (dwFlags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS))) ||
               (f == u'm' && (dwFlags & TIME_NOMINUTESORSECONDS));
    };
    std::vector<bool> keep(items.size(), true);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].chField || !dropped(items[i].chField))
            continue;
        keep[i] = false;
        if (i > 0 && items[i - 1].chField == 0)
            keep[i - 1] = false;
        else if (i + 1 < items.size() && items[i + 1].chField == 0)
            keep[i + 1] = false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (!keep[i])
            continue;
        const LocPicItem &it = items[i];
        int width = it.nCount >= 2 ? 2 : 1;
        char16_t f = it.chField;
        if (f == u'h' && (dwFlags & TIME_FORCE24HOURFORMAT))
            f = u'H';
        switch (f) {
        case 0:
            out += it.text;
            break;
        case u'h':
            LocNumber(out, st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
            break;
        case u'H':
            LocNumber(out, st.wHour, width);
            break;
        case u'm':
            LocNumber(out, st.wMinute, width);
            break;
        case u's':
            LocNumber(out, st.wSecond, width);
            break;
        case u't': {
            std::u16string marker;
            LocName(marker, names, "a", st.wHour < 12 ? 0 : 1);
            out += it.nCount == 1 ? marker.substr(0, 1) : marker;
            break;
        }
        }
    }
}

// --- what is kept of each locale -----------------------------------------------------

constexpr char kLocCacheFile[] = "locale";
constexpr size_t kLocMaxLocales = 8;

// The ICU libraries as installed: an update of their data renews the cache.
std::string LocIcuStamp()
{
    std::string stamp;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name;
            struct stat st;
            if (name && std::strstr(name, "/libicu") && ::stat(name, &st) == 0)
                *static_cast<std::string *>(data) += std::string(name) + ":" + std::to_string(st.st_size) + ":" +
                                                     std::to_string(st.st_mtim.tv_sec) + ";";
            return 0;
        },
        &stamp);
    return stamp;
}

// The instants over which a pattern must give what ICU gives before it is written here:
// every month and weekday, one- and two-digit days, years of one to five digits, every
// hour, one- and two-digit minutes and seconds.
std::vector<SYSTEMTIME> LocProbes(bool bTime)
{
    std::vector<SYSTEMTIME> v;
    if (bTime) {
        for (WORD h = 0; h < 24; ++h)
            v.push_back({2000, 1, 0, 1, h, static_cast<WORD>(h % 2 ? 5 : 30), static_cast<WORD>(h % 3 ? 9 : 59), 0});
    } else {
        for (WORD y : {1, 99, 2009, 2026, 12345})
            for (WORD m = 1; m <= 12; ++m)
                v.push_back({y, m, 0, static_cast<WORD>(m % 2 ? 1 : 28), 0, 0, 0, 0});
    }
    return v;
}

struct LocLast {
    std::string locale;
    DWORD dwFlags = 0;
    WORD a = 0, b = 0, c = 0;
    std::u16string text;
    bool valid = false;
};

class LocStore {
public:
    // The pattern of a locale's date or time; own is false where ICU formats it.
    bool Pattern(const std::string &locale, bool bTime, DWORD dwFlags, std::u16string &pattern, bool &own)
    {
        Load();
        std::string key = locale + ' ' + (bTime ? 'T' : 'D') + std::to_string(dwFlags);
        auto it = m_file.find(key);
        if (it == m_file.end())
            it = m_file.emplace(key, Learn(locale, bTime, dwFlags)).first;
        own = !it->second.empty() && it->second[0] == '=';
        pattern = own ? lb::WideFromUtf8(std::string_view(it->second).substr(1)) : std::u16string();
        return own || it->second == "!";
    }

    const lb::LocNames &Names(const std::string &locale)
    {
        Load();
        auto it = m_names.find(locale);
        if (it != m_names.end())
            return it->second;
        lb::LocNames names;
        const std::string prefix = locale + " N:";
        if (m_file.count(locale + " N")) {
            for (auto f = m_file.lower_bound(prefix); f != m_file.end() && f->first.compare(0, prefix.size(), prefix) == 0; ++f)
                names[f->first.substr(prefix.size())] = lb::WideFromUtf8(f->second);
        } else {
            lb::LocIcuNames(locale, names);
            for (const auto &[field, text] : names)
                m_file[prefix + field] = lb::Utf8FromWide(text);
            m_file[locale + " N"] = "1";
            Save(locale);
        }
        return m_names.emplace(locale, std::move(names)).first->second;
    }

    // The last text given for a date and for a time: the clock asks for the same date all
    // day and for the same second twice.
    LocLast &Last(bool bTime) { return m_last[bTime ? 1 : 0]; }
    std::mutex &Lock() { return m_lock; }

private:
    void Load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        m_stamp = LocIcuStamp();
        m_file = lb::CacheRead(kLocCacheFile);
        auto it = m_file.find("stamp");
        if (it == m_file.end() || it->second != m_stamp)
            m_file.clear();
    }

    // Asks ICU once: "=pattern" when it is written here, "!" when ICU formats it, "" when
    // ICU has no pattern for it either.
    std::string Learn(const std::string &locale, bool bTime, DWORD dwFlags)
    {
        std::u16string pattern;
        if (!lb::LocIcuPattern(locale, bTime, dwFlags, pattern)) {
            std::u16string probe;
            return lb::LocIcuFormat(locale, bTime, dwFlags, {2000, 1, 6, 1, 0, 0, 0, 0}, probe) ? "!" : "";
        }
        const lb::LocNames &names = Names(locale);
        std::string result = "=" + lb::Utf8FromWide(pattern);
        std::u16string mine, icu;
        for (const SYSTEMTIME &st : LocProbes(bTime)) {
            if (!LocWritePattern(pattern, names, st, mine) || !lb::LocIcuFormat(locale, bTime, dwFlags, st, icu) ||
                mine != icu) {
                result = "!";
                break;
            }
        }
        m_file[locale + ' ' + (bTime ? 'T' : 'D') + std::to_string(dwFlags)] = result;
        Save(locale);
        return result;
    }

    // Keeps a few locales: a user may switch between some, not through all of them.
    void Save(const std::string &current)
    {
        std::set<std::string> locales;
        for (const auto &entry : m_file)
            if (size_t sp = entry.first.rfind(' '); sp != std::string::npos)
                locales.insert(entry.first.substr(0, sp));
        if (locales.size() > kLocMaxLocales) {
            for (auto it = m_file.begin(); it != m_file.end();) {
                size_t sp = it->first.rfind(' ');
                if (sp != std::string::npos && it->first.compare(0, sp, current) != 0)
                    it = m_file.erase(it);
                else
                    ++it;
            }
        }
        m_file["stamp"] = m_stamp;
        lb::CacheWrite(kLocCacheFile, m_file);
    }

    std::mutex m_lock;
    bool m_loaded = false;
    std::string m_stamp;
    lb::CacheMap m_file;
    std::map<std::string, lb::LocNames> m_names;
    LocLast m_last[2];
};

LocStore &Store()
{
    static LocStore *s = new LocStore; // used until the very end of the process
    return *s;
}

// A formatted date or time, from the locale's pattern.
bool LocFormatDefault(const std::string &locale, bool bTime, DWORD dwFlags, const SYSTEMTIME &st, std::u16string &text)
{
    LocStore &store = Store();
    LocLast &last = store.Last(bTime);
    const WORD a = bTime ? st.wHour : st.wYear, b = bTime ? st.wMinute : st.wMonth, c = bTime ? st.wSecond : st.wDay;
    if (last.valid && last.dwFlags == dwFlags && last.a == a && last.b == b && last.c == c && last.locale == locale) {
        text = last.text;
        return true;
    }
    std::u16string pattern;
    bool own = false;
    if (!store.Pattern(locale, bTime, dwFlags, pattern, own))
        return false;
    if (own ? !LocWritePattern(pattern, store.Names(locale), st, text) : !lb::LocIcuFormat(locale, bTime, dwFlags, st, text))
        return false;
    // Recent locale data put a narrow no-break space before the day period ("6:30 AM").
    // The Gothic face has no such character, so the label would fall back to another
    // face for it; a picture's " tt" writes a plain space, and so does this.
    for (char16_t &ch : text)
        if (ch == u'\u202F')
            ch = u' ';
    last = {locale, dwFlags, a, b, c, text, true};
    return true;
}

// --- the call's contract -----------------------------------------------------------

int LocDeliver(const std::u16string &text, LPWSTR buf, int cch)
{
    int need = static_cast<int>(text.size()) + 1;
    if (cch == 0) {
        SetLastError(ERROR_SUCCESS);
        return need;
    }
    if (cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buf, text.size());
    buf[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return need;
}

bool LocCheckArgs(const SYSTEMTIME *lpIn, LPWSTR buf, int cch, SYSTEMTIME &st)
{
    if (cch < 0 || (cch > 0 && !buf)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (lpIn)
        st = *lpIn;
    else
        GetLocalTime(&st);
    return true;
}

int LocFormat(LCID lcid, bool bTime, DWORD dwFlags, const SYSTEMTIME &st, LPCWSTR lpFormat, LPWSTR buf, int cch)
{
    std::string locale;
    if (!LocFromLcid(lcid, locale) || !(bTime ? LocValidTime(st) : LocValidDate(st))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    {
        std::lock_guard<std::mutex> lock(Store().Lock());
        if (lpFormat) {
            const lb::LocNames &names = Store().Names(locale);
            if (bTime)
                LocTimePicture(names, dwFlags, st, lpFormat, text);
            else
                LocDatePicture(names, st, lpFormat, text);
        } else if (!LocFormatDefault(locale, bTime, dwFlags, st, text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return LocDeliver(text, buf, cch);
}

int LocFormatDate(LCID lcid, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCWSTR lpFormat, LPWSTR buf, int cch)
{
    SYSTEMTIME st;
    if (!LocCheckArgs(lpDate, buf, cch, st))
        return 0;
    if ((dwFlags & ~DWORD(DATE_SHORTDATE | DATE_LONGDATE)) ||
        (dwFlags & DATE_SHORTDATE && dwFlags & DATE_LONGDATE) || (lpFormat && dwFlags)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The time of day plays no part in a date.
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    return LocFormat(lcid, false, dwFlags & DATE_LONGDATE, st, lpFormat, buf, cch);
}

int LocFormatTime(LCID lcid, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCWSTR lpFormat, LPWSTR buf, int cch)
{
    SYSTEMTIME st;
    if (!LocCheckArgs(lpTime, buf, cch, st))
        return 0;
    if (dwFlags & ~DWORD(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The date plays no part in a time.
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 1;
    return LocFormat(lcid, true, dwFlags, st, lpFormat, buf, cch);
}

} // namespace

int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCWSTR lpFormat,
                          LPWSTR lpDateStr, int cchDate)
{
    return LocFormatDate(Locale, dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCWSTR lpFormat,
                          LPWSTR lpTimeStr, int cchTime)
{
    return LocFormatTime(Locale, dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}
