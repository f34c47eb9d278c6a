// Reading dialog templates: the header, menu, class, caption, font, then each control
// DWORD-aligned with its class, text and creation data. Both the plain layout and the
// extended one (version 1, signature 0xFFFF) are read.

#include "dlgtemplate.h"

#include <cstring>

namespace lb {

namespace {

// Turns a dialog template in memory into a DlgTemplate of plain values. DlgReader holds a base
// pointer and an offset that moves on with each read, so the calls in DlgParseTemplate must follow
// the order of the fields exactly: one read too many or too few shifts everything after it. A
// string or item count over its cap ends the parse with false.
constexpr size_t kMaxString = 4096;
constexpr size_t kMaxItems = 1024;

class DlgReader {
public:
    explicit DlgReader(const void *p) : m_base(static_cast<const BYTE *>(p)), m_pos(0) {}

    WORD Word()
    {
        WORD w;
        std::memcpy(&w, m_base + m_pos, 2);
        m_pos += 2;
        return w;
    }
    DWORD Dword()
    {
        DWORD d;
        std::memcpy(&d, m_base + m_pos, 4);
        m_pos += 4;
        return d;
    }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return m_base[m_pos++]; }

    bool String(std::u16string &out)
    {
        out.clear();
        for (;;) {
            WORD c = Word();
            if (c == 0)
                return true;
            if (out.size() >= kMaxString)
                return false;
            out.push_back(static_cast<char16_t>(c));
        }
    }
    // 0x0000: nothing; 0xFFFF: an ordinal follows; else a string.
    bool Name(DlgName &out)
    {
        // Only peeked at: when it is not 0xFFFF it is already the string's first character, so the
        // position must stay put for String. A leading 0 then reads as an empty string.
        WORD first;
        std::memcpy(&first, m_base + m_pos, 2);
        if (first == 0xFFFF) {
            m_pos += 2;
            out.isOrdinal = true;
            out.ordinal = Word();
            return true;
        }
        out.isOrdinal = false;
        return String(out.text);
    }
    // Rounds the offset from the template's start, not the address, up to a multiple of 4: 30
    // becomes 32, and 32 stays.
    void AlignDword() { m_pos = (m_pos + 3) & ~size_t(3); }
    void Skip(size_t n) { m_pos += n; }

private:
    const BYTE *m_base;
    size_t m_pos;
};

} // namespace

bool DlgParseTemplate(const void *p, DlgTemplate &out)
{
    if (!p)
        return false;
    out = DlgTemplate{};
    DlgReader r(p);
    WORD ver, sig;
    {
        // Read without moving the reader, because in the plain layout these same four bytes are
        // the style, still to be read below.
        const BYTE *b = static_cast<const BYTE *>(p);
        std::memcpy(&ver, b, 2);
        std::memcpy(&sig, b + 2, 2);
    }
    const bool ex = ver == 1 && sig == 0xFFFF;
    WORD count;
    if (ex) {
        r.Skip(4);
        r.Dword(); // help id
        out.exStyle = r.Dword();
        out.style = r.Dword();
    } else {
        out.style = r.Dword();
        out.exStyle = r.Dword();
    }
    count = r.Word();
    out.x = r.Short();
    out.y = r.Short();
    out.cx = r.Short();
    out.cy = r.Short();
    if (count > kMaxItems)
        return false;
    if (!r.Name(out.menu) || !r.Name(out.cls) || !r.String(out.caption))
        return false;
    if (out.style & DS_SETFONT) {
        out.hasFont = true;
        out.pointSize = r.Word();
        if (ex) {
            out.weight = r.Word();
            out.italic = r.Byte();
            out.charset = r.Byte();
        }
        if (!r.String(out.face))
            return false;
    }
    out.items.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        DlgItem it;
        if (ex) {
            r.Dword(); // help id
            it.exStyle = r.Dword();
            it.style = r.Dword();
        } else {
            it.style = r.Dword();
            it.exStyle = r.Dword();
        }
        it.x = r.Short();
        it.y = r.Short();
        it.cx = r.Short();
        it.cy = r.Short();
        // The extended layout stores the id in 32 bits, of which the low 16 are kept; reading just
        // a word there would put the class field two bytes off.
        it.id = ex ? static_cast<WORD>(r.Dword()) : r.Word();
        if (!r.Name(it.cls) || !r.Name(it.text))
            return false;
        WORD extra = r.Word();
        r.Skip(extra);
        out.items.push_back(std::move(it));
    }
    return true;
}

} // namespace lb
