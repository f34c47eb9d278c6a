// Files: FindFirstFileW / FindNextFileW / FindClose and GetFileAttributesW over the
// device root.
//
// As on the handheld, letter case does not matter, neither in the pattern nor in
// the folders on the way to it (FileResolveCase). A search reads its folder once, keeps the matching entries sorted by their
// case-folded names (then by their exact names), and hands them out one by one:
// a stable order that does not depend on the order on disk.

#include "internal.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers the Win32 file search and attribute calls from the POSIX file system, and offers helpers
// that resolve, read and replace files. FindFirstFileW splits the pattern, collects a sorted
// snapshot of the folder and registers it in s_searches; its address becomes the handle that
// FindNextFileW steps through and FindClose gives back. Names are compared through FileFold, for
// patterns and path components alike. The Win32 calls report failure through SetLastError, the lb
// helpers through a false return.
struct FileEntry {
    std::u16string strFolded;
    std::u16string strName;
    DWORD dwAttributes;
    uint64_t cbSize;
    struct timespec tsAccess, tsWrite, tsChange;
};

struct FileSearch {
    std::vector<FileEntry> entries;
    size_t iNext = 0;
};

// Live search handles: a stale or foreign handle is refused, never dereferenced.
std::mutex s_searchLock;
// Owns the searches through raw pointers: FindFirstFileW puts them in, FindClose takes them out
// and deletes them.
std::set<FileSearch *> s_searches;

// Folds one code point at a time, so a surrogate pair is joined, folded and split again. Simple
// folding maps one code point to one: "Ä" becomes "ä", but "ß" does not become "ss".
std::u16string FileFold(std::u16string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        UChar32 c;
        U16_NEXT(s.data(), i, s.size(), c);
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// '*' matches any run of characters, '?' any one; both sides already folded.
bool FileMatch(std::u16string_view pat, std::u16string_view name)
{
    // star is the place of the last '*' seen, mark the end of the run it covers so far. On a
    // mismatch that run grows by one character and matching resumes just after the star. For "a*b"
    // against "axbb", mark goes from 1 to 2 to 3, and the last "b" completes the match.
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == u'?' || pat[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "abc*" accepts "abc".
    while (p < pat.size() && pat[p] == u'*')
        ++p;
    return p == pat.size();
}

FILETIME FileTimeFrom(const struct timespec &ts)
{
    // 100-ns intervals since 1601-01-01; times before 1601 clamp to zero.
    const int64_t kEpochDiff = 116444736000000000LL;
    // One second and 500 ns after the Unix epoch gives 10000000 + 5 on top of kEpochDiff.
    int64_t t = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochDiff;
    uint64_t u = t < 0 ? 0 : static_cast<uint64_t>(t);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

DWORD FileAttributesOf(const struct stat &st, std::u16string_view name)
{
    // Whatever is not a directory counts as an archive file, so the result is never zero.
    // Read-only follows the owner's write bit, whoever runs the program.
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == u'.')
        a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

void FileFill(const FileEntry &e, LPWIN32_FIND_DATAW fd)
{
    ZeroMemory(fd, sizeof *fd);
    fd->dwFileAttributes = e.dwAttributes;
    // Creation time is taken from the status change time, so a chmod moves it too.
    fd->ftCreationTime = FileTimeFrom(e.tsChange);
    fd->ftLastAccessTime = FileTimeFrom(e.tsAccess);
    fd->ftLastWriteTime = FileTimeFrom(e.tsWrite);
    // A size of 5 GiB, 5368709120 bytes, splits into high 1 and low 1073741824.
    fd->nFileSizeHigh = static_cast<DWORD>(e.cbSize >> 32);
    fd->nFileSizeLow = static_cast<DWORD>(e.cbSize & 0xFFFFFFFFu);
    lb::CopyToBuffer(e.strName, fd->cFileName, MAX_PATH);
}

bool FileHasWildcard(std::u16string_view s)
{
    return s.find_first_of(u"*?") != std::u16string_view::npos;
}

// Splits a handheld pattern into its folder on disk and its last component.
bool FileSplitPattern(LPCWSTR lpFileName, std::filesystem::path &dir, std::u16string &pattern)
{
    std::u16string_view all(lpFileName);
    size_t cut = all.find_last_of(u"\\/");
    // The separator stays with the folder: "\Music\*.wav" gives "\Music\" and "*.wav", and "\*"
    // still gives the root "\". A name without a separator is looked up in the root as well.
    std::u16string folder(cut == std::u16string_view::npos ? u"" : all.substr(0, cut + 1));
    pattern = cut == std::u16string_view::npos ? std::u16string(all) : std::u16string(all.substr(cut + 1));
    if (FileHasWildcard(folder) || pattern.empty() || pattern == u"." || pattern == u"..") {
        SetLastError(pattern.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
        return false;
    }
    if (!lb::DevicePath(folder.empty() ? u"\\" : folder.c_str(), dir))
        return false;
    // The result is not needed: a folder that does not exist makes opendir fail in FileCollect,
    // which sets the error.
    lb::FileResolveCase(dir);
    return true;
}

// Reads the folder's matching entries, sorted. Sets the Win32 error on failure.
bool FileCollect(const std::filesystem::path &dir, const std::u16string &pattern, std::vector<FileEntry> &out)
{
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : lb::ErrorFromErrno(err));
        return false;
    }
    // "*.*" is the classic way of asking for every name, extension or not.
    std::u16string folded = pattern == u"*.*" ? u"*" : FileFold(pattern);
    while (struct dirent *de = ::readdir(d.get())) {
        std::string raw(de->d_name);
        if (raw == "." || raw == "..")
            continue;
        std::u16string name = lb::WideFromUtf8(raw);   // byte-exact, any bytes
        // MAX_PATH has to hold the terminating zero too.
        if (name.size() >= MAX_PATH)
            continue;                                   // cannot be handed back whole
        FileEntry e{FileFold(name), name, 0, 0, {}, {}, {}};
        if (!FileMatch(folded, e.strFolded))
            continue;
        // Attributes follow a symbolic link; a link to nothing is left out.
        struct stat st;
        if (::fstatat(::dirfd(d.get()), de->d_name, &st, 0) != 0)
            continue;
        e.dwAttributes = FileAttributesOf(st, name);
        e.cbSize = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        e.tsAccess = st.st_atim;
        e.tsWrite = st.st_mtim;
        e.tsChange = st.st_ctim;
        out.push_back(std::move(e));
    }
    // "A.wav" and "a.wav" fold to the same name, so the exact name decides, and "A.wav" comes
    // first.
    std::sort(out.begin(), out.end(), [](const FileEntry &a, const FileEntry &b) {
        return a.strFolded != b.strFolded ? a.strFolded < b.strFolded : a.strName < b.strName;
    });
    // No match is a failure, so FindFirstFileW can rely on entries[0] after success.
    if (out.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// The entry of dir whose name equals name without regard to case; the first in
// code-unit order when several do.
bool FileFindFolded(const std::filesystem::path &dir, const std::string &name, std::string &found)
{
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
    if (!d)
        return false;
    const std::u16string want = FileFold(lb::WideFromUtf8(name));
    bool any = false;
    while (struct dirent *de = ::readdir(d.get())) {
        std::string raw(de->d_name);
        if (raw == "." || raw == ".." || FileFold(lb::WideFromUtf8(raw)) != want)
            continue;
        // The scan goes on after a match, because the smallest name can turn up anywhere in the
        // folder.
        if (!any || raw < found)
            found = raw;
        any = true;
    }
    return any;
}

FileSearch *FileLookup(HANDLE h)
{
    std::lock_guard<std::mutex> lock(s_searchLock);
    auto it = s_searches.find(static_cast<FileSearch *>(h));
    return it == s_searches.end() ? nullptr : *it;
}

} // namespace

namespace lb {

// Rebuilds p from the device root, one component at a time. An exact spelling wins; otherwise the
// folder is searched without regard to case, so "MUSIC/Ring.wav" can become "Music/ring.wav". From
// the first component that is not found, the rest is kept as given and the result is false.
bool FileResolveCase(std::filesystem::path &p)
{
    namespace fs = std::filesystem;
    const fs::path &root = DeviceRoot();
    fs::path rel = p.lexically_relative(root);
    struct stat st;
    // A path outside the device root is left as it is and only tested for existence.
    if (rel.empty() || *rel.begin() == "..")
        return ::lstat(p.c_str(), &st) == 0;
    fs::path cur = root;
    bool exists = true;
    for (const fs::path &comp : rel) {
        if (comp == ".")
            continue;
        fs::path next = cur / comp;
        std::string match;
        if (exists && ::lstat(next.c_str(), &st) != 0) {
            if (FileFindFolded(cur, comp.string(), match))
                next = cur / match;
            else
                exists = false;
        }
        cur = next;
    }
    p = cur;
    return exists;
}

bool FileReadAll(int fd, size_t cbMax, std::string &out)
{
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Tested before appending, so out never exceeds cbMax, while a file of exactly cbMax bytes
        // still succeeds. On false, out keeps what was read so far.
        if (n < 0 || out.size() + static_cast<size_t>(n) > cbMax)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool FileWriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // write may take only part of the data, so the loop goes on with the rest. A result of 0
        // counts as failure, or the loop might never end.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool FileReplace(const std::filesystem::path &file, std::string_view data, mode_t mode)
{
    // Written beside and renamed over: a reader sees the old file or the new one.
    const std::string tmp = file.string() + ".new" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    // The umask can cut the mode given to open, and a leftover file keeps its old one, so the mode
    // is set again here.
    bool ok = FileWriteAll(fd, data) && ::fchmod(fd, mode) == 0;
    // Saved at once, since close and unlink may overwrite errno. The first failure is the one
    // reported.
    int err = ok ? 0 : errno;
    // Some write errors only show up at close, so the rename has to wait for it.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err ? err : EIO;
    }
    return ok;
}

} // namespace lb

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::filesystem::path dir;
    std::u16string pattern;
    auto search = std::make_unique<FileSearch>();
    if (!FileSplitPattern(lpFileName, dir, pattern) || !FileCollect(dir, pattern, search->entries))
        return INVALID_HANDLE_VALUE;
    // The first entry is handed out here, so FindNextFileW starts at index 1. The search is
    // registered only after this, and a failed call leaves no handle to close.
    FileFill(search->entries[0], lpFindFileData);
    search->iNext = 1;
    std::lock_guard<std::mutex> lock(s_searchLock);
    FileSearch *h = search.release();
    s_searches.insert(h);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    FileSearch *s = FileLookup(hFindFile);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // At the end the handle stays valid and iNext stays put, so further calls give the same error
    // until FindClose.
    if (s->iNext >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FileFill(s->entries[s->iNext++], lpFindFileData);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile)
{
    // Declared outside the locked block, so the entries are freed after the lock is released.
    std::unique_ptr<FileSearch> s;
    {
        std::lock_guard<std::mutex> lock(s_searchLock);
        auto it = s_searches.find(static_cast<FileSearch *>(hFindFile));
        if (it == s_searches.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        s.reset(*it);
        s_searches.erase(it);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    std::filesystem::path p;
    if (!lpFileName || !lb::DevicePath(lpFileName, p)) {
        if (!lpFileName)
            SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    lb::FileResolveCase(p);
    struct stat st;
    // Follows symbolic links, as FileCollect does, so both report the attributes of the target.
    if (::stat(p.c_str(), &st) != 0) {
        int err = errno;
        SetLastError(err == ENOTDIR ? ERROR_PATH_NOT_FOUND : lb::ErrorFromErrno(err));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Taken from the resolved path, because a leading dot in the name decides the hidden
    // attribute.
    std::u16string name = lb::WideFromUtf8(p.filename().string());
    SetLastError(ERROR_SUCCESS);
    return FileAttributesOf(st, name);
}
