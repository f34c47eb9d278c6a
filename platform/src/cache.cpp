// The user's cache folder: small files of key and value lines that spare a start the work
// of asking ICU or the font configuration again. Losing one costs time, never data, so a
// file that does not read back as written is taken as empty.

#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// CacheParse compares the whole first line with this text, so changing it makes existing files
// read as empty. Change it whenever the line format changes.
constexpr char kCacheMagic[] = "lunabell-cache 1";
constexpr size_t kCacheMaxBytes = 1 << 20;

// The path is empty when neither variable holds an absolute path, and then CacheRead gives an
// empty map and CacheWrite returns false.
std::filesystem::path CacheDir()
{
    const char *v = std::getenv("XDG_CACHE_HOME");
    if (v && *v == '/')
        return std::filesystem::path(v) / "lunabell";
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return std::filesystem::path(home) / ".cache" / "lunabell";
    return {};
}

// Appends to out without clearing it, so CacheWrite can build the whole file in one string. With
// tabs and line feeds escaped, a raw tab can only separate key from value and a raw line feed can
// only end a line.
void CacheEscape(std::string_view s, std::string &out)
{
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
}

// A backslash at the end, or one before a letter that CacheEscape does not write, fails the whole
// text; out may then hold a part.
bool CacheUnescape(std::string_view s, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        default: return false;
        }
    }
    return true;
}

// The last line needs its line feed too, which is how a cut file is noticed. On failure out may
// hold earlier entries, so CacheRead clears it.
bool CacheParse(std::string_view text, lb::CacheMap &out)
{
    size_t eol = text.find('\n');
    if (eol == std::string_view::npos || text.substr(0, eol) != kCacheMagic)
        return false;
    std::string key, value;
    for (size_t pos = eol + 1; pos < text.size(); pos = eol + 1) {
        eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            return false; // cut short
        std::string_view line = text.substr(pos, eol - pos);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || !CacheUnescape(line.substr(0, tab), key) ||
            !CacheUnescape(line.substr(tab + 1), value))
            return false;
        out[key] = value;
    }
    return true;
}

} // namespace

namespace lb {

CacheMap CacheRead(const char *name)
{
    CacheMap map;
    std::filesystem::path dir = CacheDir();
    if (dir.empty())
        return map;
    // With O_NOFOLLOW the open fails if the file itself is a symbolic link.
    int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return map;
    std::string text;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              FileReadAll(fd, kCacheMaxBytes, text);
    ::close(fd);
    if (!ok || !CacheParse(text, map))
        map.clear();
    return map;
}

bool CacheWrite(const char *name, const CacheMap &map)
{
    std::filesystem::path dir = CacheDir();
    if (dir.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string text = std::string(kCacheMagic) + "\n";
    for (const auto &[key, value] : map) {
        CacheEscape(key, text);
        text += '\t';
        CacheEscape(value, text);
        text += '\n';
    }
    // The same limit CacheRead passes to FileReadAll.
    if (text.size() > kCacheMaxBytes)
        return false;
    return FileReplace(dir / name, text, 0600);
}

} // namespace lb
