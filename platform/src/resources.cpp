// Resources: FindResourceW and friends over the module's compiled resource image.
//
// The image has the 32-bit .res layout: a sequence of entries, each a header
// (DataSize, HeaderSize, TYPE, NAME, DataVersion, MemoryFlags, LanguageId, Version,
// Characteristics) followed by its data, both DWORD-aligned. TYPE and NAME are an
// ordinal (0xFFFF, id) or a zero-terminated UTF-16 text. The first entry is empty.

#include "internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One resource of the image; HRSRC points at one of these.
struct HRSRC__ {
    bool bTypeIsId;
    WORD wTypeId;
    std::u16string strType;
    bool bNameIsId;
    WORD wNameId;
    std::u16string strName;
    WORD wLanguage;
    const BYTE *pData;
    DWORD cbData;
};

namespace {

// Constant-initialised: the embedded image registers itself during static
// initialisation, possibly before this file's dynamic initialisers would run.
std::mutex s_resLock;
const unsigned char *s_pResImage = nullptr;
size_t s_cbResImage = 0;
const std::vector<HRSRC__> *s_pResTable = nullptr;

class ResReader {
public:
    ResReader(const unsigned char *p, size_t n) : m_p(p), m_n(n) {}

    bool Dword(size_t off, DWORD &v) const
    {
        if (off > m_n || m_n - off < 4)
            return false;
        std::memcpy(&v, m_p + off, 4);
        return true;
    }
    bool Word(size_t off, WORD &v) const
    {
        if (off > m_n || m_n - off < 2)
            return false;
        std::memcpy(&v, m_p + off, 2);
        return true;
    }
    // An ordinal or a text at off, within [off, end); advances off past it.
    bool IdOrName(size_t &off, size_t end, bool &isId, WORD &id, std::u16string &name) const
    {
        WORD w;
        if (off + 2 > end || !Word(off, w))
            return false;
        if (w == 0xFFFF) {
            if (off + 4 > end || !Word(off + 2, id))
                return false;
            isId = true;
            off += 4;
            return true;
        }
        isId = false;
        name.clear();
        for (;;) {
            if (off + 2 > end || !Word(off, w))
                return false;
            off += 2;
            if (w == 0)
                return true;
            name.push_back(static_cast<char16_t>(w));
        }
    }
    const unsigned char *At(size_t off) const { return m_p + off; }
    size_t Size() const { return m_n; }

private:
    const unsigned char *m_p;
    size_t m_n;
};

size_t ResAlign4(size_t v) { return (v + 3) & ~size_t(3); }

// Reads every well-formed entry; stops at the first one that does not fit.
std::vector<HRSRC__> ResParseImage(const unsigned char *p, size_t n)
{
    std::vector<HRSRC__> entries;
    if (!p)
        return entries;
    ResReader r(p, n);
    size_t off = 0;
    while (off < n) {
        DWORD cbData, cbHeader;
        if (!r.Dword(off, cbData) || !r.Dword(off + 4, cbHeader))
            break;
        if (cbHeader < 32 || cbHeader > n - off || cbData > n - off - cbHeader)
            break;
        const size_t headerEnd = off + cbHeader;
        HRSRC__ e{};
        size_t pos = off + 8;
        if (!r.IdOrName(pos, headerEnd, e.bTypeIsId, e.wTypeId, e.strType) ||
            !r.IdOrName(pos, headerEnd, e.bNameIsId, e.wNameId, e.strName))
            break;
        pos = ResAlign4(pos);
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics.
        if (pos + 16 > headerEnd || !r.Word(pos + 6, e.wLanguage))
            break;
        e.pData = r.At(headerEnd);
        e.cbData = cbData;
        // The leading empty entry (type 0, name 0) marks a 32-bit image; skip it.
        const bool empty = cbData == 0 && e.bTypeIsId && e.wTypeId == 0 && e.bNameIsId && e.wNameId == 0;
        if (!empty)
            entries.push_back(std::move(e));
        off = ResAlign4(headerEnd + cbData);
    }
    return entries;
}

// Every table parsed so far. A table is never freed, so that a handle stays valid
// even when another image is registered later (which only tests do).
std::vector<std::unique_ptr<const std::vector<HRSRC__>>> &ResAllTables()
{
    static std::vector<std::unique_ptr<const std::vector<HRSRC__>>> tables;
    return tables;
}

// The table of the registered image, parsed on first use.
const std::vector<HRSRC__> &ResEntries()
{
    std::lock_guard<std::mutex> lock(s_resLock);
    if (!s_pResTable) {
        auto table = std::make_unique<const std::vector<HRSRC__>>(ResParseImage(s_pResImage, s_cbResImage));
        s_pResTable = table.get();
        ResAllTables().push_back(std::move(table));
    }
    return *s_pResTable;
}

// The program's module is the only one with resources.
bool ResIsOwnModule(HMODULE hModule) { return !hModule || hModule == GetModuleHandleW(nullptr); }

char16_t ResFold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

struct ResKey {
    bool bIsId = false;
    WORD wId = 0;
    std::u16string str;
};

// An ordinal, a "#123" text, or a name (compared case-insensitively).
bool ResMakeKey(LPCWSTR p, ResKey &key)
{
    if (!p)
        return false;
    if (IS_INTRESOURCE(p)) {
        key.bIsId = true;
        key.wId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p));
        return true;
    }
    if (p[0] == u'#') {
        unsigned long v = 0;
        const WCHAR *c = p + 1;
        if (!*c)
            return false;
        for (; *c; ++c) {
            if (*c < u'0' || *c > u'9' || (v = v * 10 + (*c - u'0')) > 0xFFFF)
                return false;
        }
        key.bIsId = true;
        key.wId = static_cast<WORD>(v);
        return true;
    }
    key.bIsId = false;
    for (const WCHAR *c = p; *c; ++c)
        key.str.push_back(ResFold(*c));
    return true;
}

bool ResMatches(const ResKey &key, bool isId, WORD id, const std::u16string &name)
{
    if (key.bIsId != isId)
        return false;
    if (isId)
        return key.wId == id;
    if (key.str.size() != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (key.str[i] != ResFold(name[i]))
            return false;
    return true;
}

// Finds type and name; with bAnyLanguage the first match of any language wins,
// else an exact language, then the same primary language, then a neutral one.
HRSRC ResFind(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage, bool bAnyLanguage)
{
    ResKey type, name;
    if (!ResIsOwnModule(hModule)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (!ResMakeKey(lpType, type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!ResMakeKey(lpName, name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const std::vector<HRSRC__> &entries = ResEntries();
    if (entries.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    const HRSRC__ *exact = nullptr, *primary = nullptr, *neutral = nullptr, *any = nullptr;
    for (const HRSRC__ &e : entries) {
        if (!ResMatches(type, e.bTypeIsId, e.wTypeId, e.strType))
            continue;
        typeSeen = true;
        if (!ResMatches(name, e.bNameIsId, e.wNameId, e.strName))
            continue;
        if (!any)
            any = &e;
        if (!exact && e.wLanguage == wLanguage)
            exact = &e;
        if (!primary && PRIMARYLANGID(e.wLanguage) == PRIMARYLANGID(wLanguage))
            primary = &e;
        if (!neutral && PRIMARYLANGID(e.wLanguage) == LANG_NEUTRAL)
            neutral = &e;
    }
    const HRSRC__ *found = bAnyLanguage ? any : exact ? exact : primary ? primary : neutral;
    if (found) {
        SetLastError(ERROR_SUCCESS);
        return const_cast<HRSRC>(found);
    }
    SetLastError(!typeSeen ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : any     ? ERROR_RESOURCE_LANG_NOT_FOUND
                           : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// A handle is valid only when it points at an entry of one of our tables.
const HRSRC__ *ResCheck(HMODULE hModule, HRSRC h)
{
    if (ResIsOwnModule(hModule) && h) {
        ResEntries();
        std::lock_guard<std::mutex> lock(s_resLock);
        const auto at = reinterpret_cast<uintptr_t>(h);
        for (const auto &table : ResAllTables()) {
            const auto first = reinterpret_cast<uintptr_t>(table->data());
            if (!table->empty() && at >= first && (at - first) % sizeof(HRSRC__) == 0 &&
                (at - first) / sizeof(HRSRC__) < table->size())
                return h;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

HRSRC lb::ResFirstOfType(LPCWSTR lpType)
{
    ResKey type;
    if (!ResMakeKey(lpType, type))
        return nullptr;
    const HRSRC__ *first = nullptr;
    auto before = [](const HRSRC__ &a, const HRSRC__ &b) {
        if (a.bNameIsId != b.bNameIsId)
            return !a.bNameIsId;
        if (a.bNameIsId)
            return a.wNameId < b.wNameId;
        size_t n = std::min(a.strName.size(), b.strName.size());
        for (size_t i = 0; i < n; ++i)
            if (ResFold(a.strName[i]) != ResFold(b.strName[i]))
                return ResFold(a.strName[i]) < ResFold(b.strName[i]);
        return a.strName.size() < b.strName.size();
    };
    for (const HRSRC__ &e : ResEntries())
        if (ResMatches(type, e.bTypeIsId, e.wTypeId, e.strType) && (!first || before(e, *first)))
            first = &e;
    return const_cast<HRSRC>(first);
}

void ResRegisterModuleData(const unsigned char *pData, size_t cbData)
{
    std::lock_guard<std::mutex> lock(s_resLock);
    s_pResImage = pData;
    s_cbResImage = cbData;
    s_pResTable = nullptr;
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    return ResFind(hModule, lpType, lpName, 0, true);
}

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage)
{
    return ResFind(hModule, lpType, lpName, wLanguage, PRIMARYLANGID(wLanguage) == LANG_NEUTRAL);
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    const HRSRC__ *e = ResCheck(hModule, hResInfo);
    return e ? const_cast<BYTE *>(e->pData) : nullptr;
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    const HRSRC__ *e = ResCheck(hModule, hResInfo);
    return e ? e->cbData : 0;
}

BOOL WINAPI FreeResource(HGLOBAL hResData) { return FALSE; }
