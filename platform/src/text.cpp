// Text family: the 16-bit string calls and the UTF conversions the platform uses.

#include "internal.h"

#include <climits>
#include <cstdarg>

namespace {

// Supplies 16-bit string calls and the conversions between UTF-8 and UTF-16, keeping no state
// between calls. Case changes shift ASCII and full-width Latin letters by 32 and leave other
// characters as they are. The comparison calls all end in one loop that takes a length limit and a
// fold flag. Formatting walks the format string and passes each field to a small writer that stops
// at the buffer's end. The two UTF directions share one escape range, so a byte that does not
// decode can be carried through 16-bit text and restored.
WCHAR TextFoldCase(WCHAR c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<WCHAR>(c + 32);
    if (c >= 0xFF21 && c <= 0xFF3A) // full-width A..Z
        return static_cast<WCHAR>(c + 32);
    return c;
}

WCHAR TextUpperCase(WCHAR c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<WCHAR>(c - 32);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<WCHAR>(c - 32);
    return c;
}

// Compares by code unit value, not by language order. Callers without a length pass SIZE_MAX, so
// there the terminator is what ends the loop.
int TextCompare(const WCHAR *a, const WCHAR *b, size_t n, bool fold)
{
    for (size_t i = 0; i < n; ++i) {
        WCHAR ca = fold ? TextFoldCase(a[i]) : a[i];
        WCHAR cb = fold ? TextFoldCase(b[i]) : b[i];
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both units are equal here, so a zero means both strings ended together; reading on would
        // pass their terminators.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// One printf-style field into out; returns the characters written.
struct TextFormatter {
    WCHAR *out;
    // Capacity in units, with the terminator counted.
    int cap;
    int len = 0;

    void Put(WCHAR c)
    {
        // One cell is held back for the terminator. Once the buffer is full, characters are
        // dropped and len stops growing, so the result is the stored length, not the length the
        // full text would have had.
        if (len < cap - 1)
            out[len++] = c;
    }
    void Field(const WCHAR *s, int n, int width, bool left, WCHAR pad, bool neg)
    {
        // The sign counts towards the width. With zero padding it must come before the zeros, with
        // spaces after them: -42 in width 5 gives "-0042" or "  -42".
        int total = n + (neg ? 1 : 0);
        if (!left && pad == u'0' && neg)
            Put(u'-');
        if (!left)
            for (int i = total; i < width; ++i)
                Put(pad);
        if (neg && !(pad == u'0' && !left))
            Put(u'-');
        for (int i = 0; i < n; ++i)
            Put(s[i]);
        if (left)
            for (int i = total; i < width; ++i)
                Put(u' ');
    }
    void Number(unsigned long long v, unsigned base, bool upper, bool neg, int width, bool left, WCHAR pad)
    {
        // Room for 64 bits in base 10 (20 digits) or base 16 (16 digits); a much smaller base
        // would not fit.
        WCHAR digits[32];
        int n = 0;
        // Digits come out lowest first and are reversed below. The test sits at the end so that
        // zero still yields one digit.
        do {
            unsigned d = static_cast<unsigned>(v % base);
            digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
            v /= base;
        } while (v);
        WCHAR s[32];
        for (int i = 0; i < n; ++i)
            s[i] = digits[n - 1 - i];
        Field(s, n, width, left, pad, neg);
    }
};

// Each pass either copies a plain character or reads flags, width, an optional l and a conversion
// letter, in that order. The arguments must match the letters in type and order, since va_arg
// cannot check them.
int TextVFormat(WCHAR *out, int cap, const WCHAR *fmt, va_list ap)
{
    TextFormatter f{out, cap};
    for (const WCHAR *p = fmt; *p; ++p) {
        if (*p != u'%') {
            f.Put(*p);
            continue;
        }
        ++p;
        bool left = false;
        WCHAR pad = u' ';
        for (;; ++p) {
            if (*p == u'-')
                left = true;
            else if (*p == u'0')
                pad = u'0';
            else
                break;
        }
        int width = 0;
        while (*p >= u'0' && *p <= u'9')
            width = width * 10 + (*p++ - u'0');
        bool isLong = false;
        if (*p == u'l') {
            isLong = true;
            ++p;
        }
        if (left)
            pad = u' ';
        switch (*p) {
        case u'd':
        case u'i': {
            long long v = isLong ? va_arg(ap, long) : va_arg(ap, int);
            bool neg = v < 0;
            // The magnitude is taken in unsigned arithmetic, because negating the lowest signed
            // value would overflow.
            unsigned long long m = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            f.Number(m, 10, false, neg, width, left, pad);
            break;
        }
        case u'u':
            f.Number(isLong ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 10, false, false, width, left, pad);
            break;
        case u'x':
        case u'X':
            f.Number(isLong ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, *p == u'X', false, width, left,
                     pad);
            break;
        case u'c': {
            WCHAR c = static_cast<WCHAR>(va_arg(ap, int));
            f.Field(&c, 1, width, left, u' ', false);
            break;
        }
        case u's': {
            const WCHAR *s = va_arg(ap, const WCHAR *);
            if (!s)
                s = u"(null)";
            f.Field(s, lstrlenW(s), width, left, u' ', false);
            break;
        }
        case u'%':
            f.Put(u'%');
            break;
        case 0:
            // Steps back so that the loop's ++p lands on the terminator again instead of beyond
            // it.
            --p; // a lone % at the end
            break;
        default:
            // An unknown letter is echoed after a % and takes no argument; its flags and width are
            // lost, so "%5q" prints "%q".
            f.Put(u'%');
            f.Put(*p);
            break;
        }
    }
    if (cap > 0)
        out[f.len] = 0;
    return f.len;
}

} // namespace

int WINAPI lstrlenW(LPCWSTR s)
{
    if (!s)
        return 0;
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// There is no bound: d must have room for all of s and its terminator.
LPWSTR WINAPI lstrcpyW(LPWSTR d, LPCWSTR s)
{
    if (!d || !s)
        return nullptr;
    WCHAR *p = d;
    while ((*p++ = *s++) != 0) {
    }
    return d;
}

// n counts the terminator, so at most n - 1 characters are copied. With n of zero or less, d is
// left untouched, without even a terminator.
LPWSTR WINAPI lstrcpynW(LPWSTR d, LPCWSTR s, int n)
{
    if (!d || !s || n <= 0)
        return d;
    int i = 0;
    for (; i < n - 1 && s[i]; ++i)
        d[i] = s[i];
    d[i] = 0;
    return d;
}

LPWSTR WINAPI lstrcatW(LPWSTR d, LPCWSTR s)
{
    if (!d || !s)
        return nullptr;
    lstrcpyW(d + lstrlenW(d), s);
    return d;
}

// Null is replaced first because TextCompare reads through both pointers; two nulls compare equal.
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) { return TextCompare(a ? a : u"", b ? b : u"", SIZE_MAX, false); }
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return TextCompare(a ? a : u"", b ? b : u"", SIZE_MAX, true); }

int wsprintfW(LPWSTR out, LPCWSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Output is cut at 1023 characters plus the terminator, so out needs room for whatever the
    // format can produce up to that size.
    int n = TextVFormat(out, 1024, fmt, ap);
    va_end(ap);
    return n;
}

size_t wcslen(const WCHAR *s) { return static_cast<size_t>(lstrlenW(s)); }
int wcscmp(const WCHAR *a, const WCHAR *b) { return TextCompare(a, b, SIZE_MAX, false); }
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n) { return TextCompare(a, b, n, false); }
int _wcsicmp(const WCHAR *a, const WCHAR *b) { return TextCompare(a, b, SIZE_MAX, true); }
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n) { return TextCompare(a, b, n, true); }
WCHAR *wcscpy(WCHAR *d, const WCHAR *s) { return lstrcpyW(d, s); }
WCHAR *wcscat(WCHAR *d, const WCHAR *s) { return lstrcatW(d, s); }

// The rest of d is filled with zeros when s is short. When s has n or more characters no
// terminator is written: "abcd" with n = 3 leaves just a, b, c.
WCHAR *wcsncpy(WCHAR *d, const WCHAR *s, size_t n)
{
    size_t i = 0;
    for (; i < n && s[i]; ++i)
        d[i] = s[i];
    for (; i < n; ++i)
        d[i] = 0;
    return d;
}

long wcstol(const WCHAR *s, WCHAR **end, int base)
{
    const WCHAR *p = s;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    bool neg = false;
    if (*p == u'+' || *p == u'-')
        neg = (*p++ == u'-');
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading 0 is not skipped, so a plain "0" still counts as a digit and parses as zero.
        base = (p[0] == u'0') ? 8 : 10;
    }
    const WCHAR *digits = p;
    unsigned long long acc = 0;
    bool overflow = false;
    // The negative side reaches one further than the positive, so LONG_MIN itself parses without
    // being an overflow.
    const unsigned long long limit = neg ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    for (;; ++p) {
        int d;
        if (*p >= u'0' && *p <= u'9')
            d = *p - u'0';
        else if (*p >= u'a' && *p <= u'z')
            d = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'Z')
            d = *p - u'A' + 10;
        else
            break;
        // Letters give values up to 35, and the base decides where the number ends: in base 10,
        // "12z" stops at z.
        if (d >= base)
            break;
        // Checked before the step, so that the accumulator itself never wraps.
        if (!overflow && acc > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            overflow = true;
        // With a limit of 127 and acc = 12 in base 10, a 7 passes since (127 - 7) / 10 is 12,
        // while an 8 gives 11 and overflows. After an overflow the scan goes on, so end still
        // lands past the last digit.
        if (!overflow)
            acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (end)
        *end = const_cast<WCHAR *>(p == digits ? s : p);
    if (p == digits)
        return 0;
    if (overflow)
        return neg ? LONG_MIN : LONG_MAX;
    return neg ? static_cast<long>(0ULL - acc) : static_cast<long>(acc);
}

LPWSTR WINAPI CharLowerW(LPWSTR s)
{
    // The argument may be a single character held in the pointer value itself, and must then not
    // be dereferenced. Null takes this path too and comes back as null. A real string is changed
    // in place, so it must be writable.
    if (IS_INTRESOURCE(s))
        return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(TextFoldCase(static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(s)))));
    for (WCHAR *p = s; *p; ++p)
        *p = TextFoldCase(*p);
    return s;
}

LPWSTR WINAPI CharUpperW(LPWSTR s)
{
    if (IS_INTRESOURCE(s))
        return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(TextUpperCase(static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(s)))));
    for (WCHAR *p = s; *p; ++p)
        *p = TextUpperCase(*p);
    return s;
}

namespace {

// A byte that is not part of any UTF-8 sequence travels as the lone low surrogate
// U+DC80..U+DCFF, which no well-formed text holds: every byte string of a Linux path
// comes back from its 16-bit form exactly as it went in.
constexpr char16_t kTextByteEscape = 0xDC00;

bool TextIsByteEscape(uint32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Picks the shortest form, for example U+20AC becomes E2 82 AC. Surrogates are not checked here;
// the caller must have paired, unescaped or replaced them.
void TextPutUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The conversion itself; false when a lone surrogate had to become U+FFFD.
bool TextUtf8FromWide(std::u16string_view s, std::string &out)
{
    bool exact = true;
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Pairs are tested before escapes, because a valid low half can fall in the escape range:
        // D83D DC80 is U+1F480, not a lone unit followed by byte 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (TextIsByteEscape(c)) {
            // Restores the raw byte, DCFF becoming FF, and the result still counts as exact.
            out += static_cast<char>(c - kTextByteEscape);
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            exact = false;
        }
        TextPutUtf8(out, c);
    }
    return exact;
}

} // namespace

namespace lb {

std::string Utf8FromWide(std::u16string_view s)
{
    std::string out;
    TextUtf8FromWide(s, out);
    return out;
}

std::string Utf8FromWide(LPCWSTR s) { return s ? Utf8FromWide(std::u16string_view(s)) : std::string(); }

// out is filled even when the result is false, with U+FFFD in place of each lone surrogate that is
// not an escape.
bool Utf8FromWideExact(std::u16string_view s, std::string &out) { return TextUtf8FromWide(s, out); }

std::u16string WideFromUtf8(std::string_view s)
{
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        int more;
        if (b < 0x80) {
            c = b;
            more = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            more = 3;
        } else {
            out += static_cast<char16_t>(kTextByteEscape + b);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= more; ++k) {
            // Also catches a sequence cut off by the end of the input: a final E2 82 becomes DCE2
            // DC82.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Smallest value allowed for each count of following bytes. C0 80 decodes to 0, below
        // 0x80, so it is escaped as DCC0 DC80; accepting it would turn two bytes into one on the
        // way back.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < kMin[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Only the first byte is taken; the rest are looked at again on their own.
            out += static_cast<char16_t>(kTextByteEscape + b);
            ++i;
            continue;
        }
        i += static_cast<size_t>(more) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// cch includes the terminator, the result does not. Longer text is cut to cch - 1 units, and a
// zero result can mean empty text or no usable buffer.
int CopyToBuffer(std::u16string_view s, LPWSTR buf, int cch)
{
    if (!buf || cch <= 0)
        return 0;
    int n = static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(cch - 1)));
    for (int i = 0; i < n; ++i)
        buf[i] = s[static_cast<size_t>(i)];
    buf[n] = 0;
    return n;
}

} // namespace lb
