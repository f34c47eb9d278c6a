// The locale family's ICU side: a locale's date and time patterns and its names, which
// locale.cpp keeps in the user's cache, and ICU's formatting for what it does not write
// itself.

#include "locale_internal.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace {

icu::Locale LocIcuLocale(const std::string &name)
{
    icu::Locale loc(name.c_str());
    return loc.isBogus() ? icu::Locale("ja_JP") : loc;
}

std::u16string LocIcuText(const icu::UnicodeString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.getBuffer()), static_cast<size_t>(s.length()));
}

// The fields as an instant in GMT, on the proleptic Gregorian calendar; formatters are
// set to GMT too, so the local fields come out exactly as given, DST or not.
bool LocIcuInstant(const SYSTEMTIME &st, UDate &out)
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

struct LocToken {
    char16_t chField = 0; // pattern letter, 0 for literal text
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

// Making a formatter costs far more than using it: each thread keeps the ones it made,
// by locale, kind and flags. They are made for GMT, so no zone shifts the wall-clock
// time they are given.
icu::DateFormat *LocCachedFormatter(const std::string &locale, bool bTime, DWORD dwFlags)
{
    thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> cache;
    std::string key = locale + (bTime ? "|t|" : "|d|") + std::to_string(dwFlags);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();
    icu::Locale loc = LocIcuLocale(locale);
    std::unique_ptr<icu::DateFormat> df = bTime ? LocTimeFormatter(loc, dwFlags) : LocDateFormatter(loc, dwFlags);
    if (!df)
        return nullptr;
    df->setTimeZone(*icu::TimeZone::getGMT());
    // The instant is reckoned on the proleptic Gregorian calendar; a formatter's own
    // calendar switches to the Julian one before 1582 and would show other days.
    std::unique_ptr<icu::Calendar> cal(df->getCalendar()->clone());
    if (auto *greg = dynamic_cast<icu::GregorianCalendar *>(cal.get())) {
        UErrorCode status = U_ZERO_ERROR;
        greg->setGregorianChange(-8.64e15, status);
        df->adoptCalendar(cal.release());
    }
    if (cache.size() >= 32) // a bound for a process that walks through many locales
        cache.clear();
    return cache.emplace(std::move(key), std::move(df)).first->second.get();
}

void LocPutNames(lb::LocNames &names, const char *field, int first, const icu::UnicodeString *list, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        names[field + std::to_string(first + i)] = LocIcuText(list[i]);
}

} // namespace

namespace lb {

bool LocIcuPattern(const std::string &locale, bool bTime, DWORD dwFlags, std::u16string &pattern)
{
    icu::Locale loc = LocIcuLocale(locale);
    std::unique_ptr<icu::DateFormat> df = bTime ? LocTimeFormatter(loc, dwFlags) : LocDateFormatter(loc, dwFlags);
    auto *sdf = dynamic_cast<icu::SimpleDateFormat *>(df.get());
    if (!sdf)
        return false;
    icu::UnicodeString p;
    sdf->toPattern(p);
    pattern = LocIcuText(p);
    return true;
}

void LocIcuNames(const std::string &locale, LocNames &names)
{
    using Sym = icu::DateFormatSymbols;
    UErrorCode status = U_ZERO_ERROR;
    Sym sym(LocIcuLocale(locale), status);
    if (U_FAILURE(status))
        return;
    int32_t n = 0;
    const icu::UnicodeString *list = sym.getMonths(n, Sym::FORMAT, Sym::WIDE);
    LocPutNames(names, "MMMM", 1, list, n);
    list = sym.getMonths(n, Sym::FORMAT, Sym::ABBREVIATED);
    LocPutNames(names, "MMM", 1, list, n);
    list = sym.getMonths(n, Sym::STANDALONE, Sym::WIDE);
    LocPutNames(names, "LLLL", 1, list, n);
    list = sym.getMonths(n, Sym::STANDALONE, Sym::ABBREVIATED);
    LocPutNames(names, "LLL", 1, list, n);
    // Weekday lists start at index 1, Sunday.
    list = sym.getWeekdays(n, Sym::FORMAT, Sym::WIDE);
    if (n > 1)
        LocPutNames(names, "EEEE", 1, list + 1, n - 1);
    list = sym.getWeekdays(n, Sym::FORMAT, Sym::ABBREVIATED);
    if (n > 1)
        LocPutNames(names, "EEE", 1, list + 1, n - 1);
    list = sym.getAmPmStrings(n);
    LocPutNames(names, "a", 0, list, n);
    list = sym.getEras(n);
    LocPutNames(names, "G", 0, list, n);
    list = sym.getEraNames(n);
    LocPutNames(names, "GGGG", 0, list, n);
}

bool LocIcuFormat(const std::string &locale, bool bTime, DWORD dwFlags, const SYSTEMTIME &st, std::u16string &text)
{
    icu::DateFormat *df = LocCachedFormatter(locale, bTime, dwFlags);
    UDate when;
    if (!df || !LocIcuInstant(st, when))
        return false;
    icu::UnicodeString s;
    df->format(when, s);
    text = LocIcuText(s);
    return true;
}

bool LocIcuLcidName(LCID lcid, std::string &name)
{
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(lcid, buf, sizeof buf, &status);
    if (U_FAILURE(status) || !*buf || icu::Locale(buf).isBogus())
        return false;
    name = buf;
    return true;
}

} // namespace lb
