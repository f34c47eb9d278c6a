// Date and time formatting through ICU, in the user's LC_TIME locale.
//
// Without a picture the locale's own patterns are used: the short or long date, and
// the medium time (the short time without seconds). With a picture the numbers are
// written here and the names (days, months, AM/PM, era) come from the locale.

#include "internal.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- which locale ------------------------------------------------------------------

std::string LocEnvLocaleName()
{
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v)
            return v;
    }
    return {};
}

// "ja_JP.UTF-8@mod" -> "ja_JP". A user who names no locale (none set, C or POSIX, with
// any codeset, as a fresh system's C.UTF-8) gets the device's own: Japanese, the language
// of every other text on the screen.
icu::Locale LocUserLocale()
{
    std::string name = LocEnvLocaleName();
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX")
        name = "ja_JP";
    icu::Locale loc(name.c_str());
    return loc.isBogus() ? icu::Locale("ja_JP") : loc;
}

bool LocFromLcid(LCID lcid, icu::Locale &out)
{
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL) {
        out = LocUserLocale();
        return true;
    }
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    if (U_FAILURE(status) || !*name)
        return false;
    out = icu::Locale(name);
    return !out.isBogus();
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

// The fields as an instant in GMT, on the proleptic Gregorian calendar; formatters are
// set to GMT too, so the local fields come out exactly as given, DST or not.
bool LocInstant(const SYSTEMTIME &st, UDate &out)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(*icu::TimeZone::getGMT(), status);
    if (U_FAILURE(status))
        return false;
    cal.setGregorianChange(-8.64e15, status);
    cal.clear();
    cal.set(st.wYear, st.wMonth - 1, st.wDay, st.wHour, st.wMinute, st.wSecond);
    cal.set(UCAL_MILLISECOND, st.wMilliseconds);
    out = cal.getTime(status);
    return U_SUCCESS(status);
}

// --- ICU patterns --------------------------------------------------------------------

struct LocToken {
    char16_t chField = 0; // pattern letter, 0 for literal text
    int nCount = 0;
    icu::UnicodeString text; // the token as written in the pattern
};

// Splits an ICU pattern into letter runs and literal text (quotes kept as written).
std::vector<LocToken> LocSplitPattern(const icu::UnicodeString &p)
{
    std::vector<LocToken> toks;
    int32_t i = 0, n = p.length();
    while (i < n) {
        char16_t c = p.charAt(i);
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        LocToken t;
        int32_t start = i;
        if (letter) {
            while (i < n && p.charAt(i) == c)
                ++i;
            t.chField = c;
            t.nCount = i - start;
        } else if (c == u'\'') {
            ++i;
            while (i < n) {
                if (p.charAt(i) == u'\'') {
                    if (i + 1 < n && p.charAt(i + 1) == u'\'') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            while (i < n) {
                char16_t d = p.charAt(i);
                if ((d >= u'a' && d <= u'z') || (d >= u'A' && d <= u'Z') || d == u'\'')
                    break;
                ++i;
            }
        }
        p.extract(start, i - start, t.text);
        toks.push_back(t);
    }
    return toks;
}

bool LocIsSpace(const icu::UnicodeString &s)
{
    if (s.isEmpty())
        return false;
    for (int32_t i = 0; i < s.length(); ++i) {
        char16_t c = s.charAt(i);
        if (c != u' ' && c != 0x00A0 && c != 0x202F && c != 0x2009)
            return false;
    }
    return true;
}

// Drops the day-period fields (a, b, B) and the space that joins them to the time.
icu::UnicodeString LocWithoutMarker(const icu::UnicodeString &pattern)
{
    std::vector<LocToken> toks = LocSplitPattern(pattern);
    std::vector<bool> keep(toks.size(), true);
    for (size_t i = 0; i < toks.size(); ++i) {
        char16_t f = toks[i].chField;
        if (f != u'a' && f != u'b' && f != u'B')
            continue;
        keep[i] = false;
        if (i + 1 < toks.size() && toks[i + 1].chField == 0 && LocIsSpace(toks[i + 1].text))
            keep[i + 1] = false;
        else if (i > 0 && toks[i - 1].chField == 0 && LocIsSpace(toks[i - 1].text))
            keep[i - 1] = false;
    }
    icu::UnicodeString out;
    for (size_t i = 0; i < toks.size(); ++i)
        if (keep[i])
            out += toks[i].text;
    return out;
}

std::unique_ptr<icu::DateFormat> LocDateFormatter(const icu::Locale &loc, DWORD dwFlags)
{
    return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateInstance(
        (dwFlags & DATE_LONGDATE) ? icu::DateFormat::kLong : icu::DateFormat::kShort, loc));
}

std::unique_ptr<icu::DateFormat> LocTimeFormatter(const icu::Locale &loc, DWORD dwFlags)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern;
    bool force24 = dwFlags & TIME_FORCE24HOURFORMAT;
    if (!force24 && !(dwFlags & TIME_NOMINUTESORSECONDS)) {
        std::unique_ptr<icu::DateFormat> df(icu::DateFormat::createTimeInstance(
            (dwFlags & TIME_NOSECONDS) ? icu::DateFormat::kShort : icu::DateFormat::kMedium, loc));
        auto *sdf = dynamic_cast<icu::SimpleDateFormat *>(df.get());
        if (!sdf)
            return nullptr;
        if (!(dwFlags & TIME_NOTIMEMARKER))
            return df;
        sdf->toPattern(pattern);
    } else {
        icu::UnicodeString skeleton(force24 ? u"H" : u"j");
        if (!(dwFlags & TIME_NOMINUTESORSECONDS))
            skeleton += (dwFlags & TIME_NOSECONDS) ? u"mm" : u"mmss";
        std::unique_ptr<icu::DateTimePatternGenerator> gen(
            icu::DateTimePatternGenerator::createInstance(loc, status));
        if (U_FAILURE(status))
            return nullptr;
        pattern = gen->getBestPattern(skeleton, status);
        if (U_FAILURE(status))
            return nullptr;
    }
    if (dwFlags & TIME_NOTIMEMARKER)
        pattern = LocWithoutMarker(pattern);
    auto sdf = std::make_unique<icu::SimpleDateFormat>(pattern, loc, status);
    if (U_FAILURE(status))
        return nullptr;
    return sdf;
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

std::u16string LocNumber(int n, int width)
{
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n > 0);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), u'0');
    return s;
}

std::u16string LocText(const icu::UnicodeString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.getBuffer()), static_cast<size_t>(s.length()));
}

bool LocDatePicture(const icu::Locale &loc, const SYSTEMTIME &st, LPCWSTR pic, std::u16string &out)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols sym(loc, status);
    UDate when;
    if (U_FAILURE(status) || !LocInstant(st, when))
        return false;
    icu::GregorianCalendar cal(*icu::TimeZone::getGMT(), status);
    cal.setGregorianChange(-8.64e15, status);
    cal.setTime(when, status);
    int dow = cal.get(UCAL_DAY_OF_WEEK, status); // 1 = Sunday
    int era = cal.get(UCAL_ERA, status);
    if (U_FAILURE(status))
        return false;
    int32_t n = 0;
    for (const LocPicItem &it : LocSplitPicture(pic, u"dMyg")) {
        switch (it.chField) {
        case 0:
            out += it.text;
            break;
        case u'd':
            if (it.nCount <= 2) {
                out += LocNumber(st.wDay, it.nCount);
            } else {
                const icu::UnicodeString *names =
                    it.nCount == 3 ? sym.getShortWeekdays(n) : sym.getWeekdays(n);
                if (dow < n)
                    out += LocText(names[dow]);
            }
            break;
        case u'M':
            if (it.nCount <= 2) {
                out += LocNumber(st.wMonth, it.nCount);
            } else {
                const icu::UnicodeString *names = it.nCount == 3 ? sym.getShortMonths(n) : sym.getMonths(n);
                if (st.wMonth - 1 < n)
                    out += LocText(names[st.wMonth - 1]);
            }
            break;
        case u'y':
            if (it.nCount == 1)
                out += LocNumber(st.wYear % 100, 1);
            else if (it.nCount == 2)
                out += LocNumber(st.wYear % 100, 2);
            else
                out += LocNumber(st.wYear, 4);
            break;
        case u'g': {
            const icu::UnicodeString *names = sym.getEras(n);
            if (era < n)
                out += LocText(names[era]);
            break;
        }
        }
    }
    return true;
}

bool LocTimePicture(const icu::Locale &loc, DWORD dwFlags, const SYSTEMTIME &st, LPCWSTR pic,
                    std::u16string &out)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols sym(loc, status);
    if (U_FAILURE(status))
        return false;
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
    int32_t n = 0;
    const icu::UnicodeString *ampm = sym.getAmPmStrings(n);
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
            out += LocNumber(st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
            break;
        case u'H':
            out += LocNumber(st.wHour, width);
            break;
        case u'm':
            out += LocNumber(st.wMinute, width);
            break;
        case u's':
            out += LocNumber(st.wSecond, width);
            break;
        case u't': {
            int k = st.wHour < 12 ? 0 : 1;
            if (k < n) {
                std::u16string marker = LocText(ampm[k]);
                out += it.nCount == 1 ? marker.substr(0, 1) : marker;
            }
            break;
        }
        }
    }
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

// Making a formatter costs far more than using it, and the clock asks for the same two
// twice a second: each thread keeps the ones it made, by locale, kind and flags. They
// are made for GMT, so no zone shifts the wall-clock time they are given.
icu::DateFormat *LocCachedFormatter(const icu::Locale &loc, bool bTime, DWORD dwFlags)
{
    thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> cache;
    std::string key = std::string(loc.getName()) + (bTime ? "|t|" : "|d|") + std::to_string(dwFlags);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();
    std::unique_ptr<icu::DateFormat> df = bTime ? LocTimeFormatter(loc, dwFlags) : LocDateFormatter(loc, dwFlags);
    if (!df)
        return nullptr;
    df->setTimeZone(*icu::TimeZone::getGMT());
    if (cache.size() >= 32) // a bound for a process that walks through many locales
        cache.clear();
    return cache.emplace(std::move(key), std::move(df)).first->second.get();
}

bool LocFormatWith(icu::DateFormat *df, const SYSTEMTIME &st, std::u16string &text)
{
    UDate when;
    if (!df || !LocInstant(st, when))
        return false;
    icu::UnicodeString s;
    df->format(when, s);
    // Recent locale data put a narrow no-break space before the day period ("6:30 AM").
    // The Gothic face has no such character, so the label would fall back to another
    // face for it; a picture's " tt" writes a plain space, and so does this.
    s.findAndReplace(icu::UnicodeString(u'\u202F'), icu::UnicodeString(u' '));
    text = LocText(s);
    return true;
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
    icu::Locale loc;
    if (!LocFromLcid(lcid, loc) || !LocValidDate(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The time of day plays no part in a date.
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    std::u16string text;
    if (lpFormat) {
        if (!LocDatePicture(loc, st, lpFormat, text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (!LocFormatWith(LocCachedFormatter(loc, false, dwFlags), st, text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return LocDeliver(text, buf, cch);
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
    icu::Locale loc;
    if (!LocFromLcid(lcid, loc) || !LocValidTime(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The date plays no part in a time.
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 1;
    std::u16string text;
    if (lpFormat) {
        if (!LocTimePicture(loc, dwFlags, st, lpFormat, text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (!LocFormatWith(LocCachedFormatter(loc, true, dwFlags), st, text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return LocDeliver(text, buf, cch);
}

} // namespace

void lb::LocSettleDefault() { icu::Locale::getDefault(); }

void lb::LocWarmUp()
{
    LocFormatDate(LOCALE_USER_DEFAULT, DATE_LONGDATE, nullptr, nullptr, nullptr, 0);
    LocFormatTime(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, nullptr, 0);
}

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
