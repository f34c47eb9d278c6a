// Waveform audio: PlaySoundW and the wave-output device's volume.
//
// PlaySoundW hands each sound to a thread of its own, which reads and decodes it and
// then starts it on the engine; the calling (GUI) thread never waits for a file, a
// decoder or the sound server. A newer call supersedes an older one that is still
// being read: only the latest request may start its sound.

#include "internal.h"
#include "sound_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum class SndSource { File, Image, Default };

struct SndRequest {
    uint64_t ticket = 0;
    SndSource source = SndSource::Default;
    std::filesystem::path path;
    std::vector<uint8_t> image;
    bool loop = false;
    bool noDefault = false;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Which request owns the process's one sound.
struct SndPlayer {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t lastTicket = 0;
    uint64_t current = 0;  // the request that owns the sound, 0 for none
    bool pending = false;  // current is still being read, decoded or started
    bool started = false;  // current reached the engine
    std::shared_ptr<std::atomic<bool>> cancel;
};

SndPlayer &SndThePlayer()
{
    static SndPlayer *p = new SndPlayer; // decoding threads may outlive main()
    return *p;
}

// Lock held: silences the sound and forgets the request that owned it.
void SndStopLocked(SndPlayer &p)
{
    if (p.cancel)
        p.cancel->store(true);
    p.cancel.reset();
    p.current = 0;
    p.pending = false;
    p.started = false;
    lb::SndStopStream();
    lb::SndAlsaStop();
    p.changed.notify_all();
}

// Reads at most kSndMaxFileBytes of a regular file. O_NONBLOCK and the type check keep
// a FIFO or a device node from blocking the reader.
bool SndReadFile(const std::filesystem::path &path, std::vector<uint8_t> &out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        size_t want = std::min<size_t>(static_cast<size_t>(st.st_size), lb::kSndMaxFileBytes);
        out.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, out.data() + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return ok && !out.empty();
}

bool SndIsRegularFile(const std::filesystem::path &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SndWork(SndRequest req)
{
    std::shared_ptr<const lb::SndClip> clip;
    if (req.source != SndSource::Default) {
        std::vector<uint8_t> bytes;
        if (req.source == SndSource::File)
            SndReadFile(req.path, bytes);
        else
            bytes.swap(req.image);
        auto decoded = std::make_shared<lb::SndClip>();
        if (!bytes.empty() && lb::SndDecode(bytes.data(), bytes.size(), *decoded, req.cancel.get()))
            clip = std::move(decoded);
    }
    if (!clip && !req.noDefault)
        clip = lb::SndDefaultClip();
    if (req.cancel->load())
        return;
    // Connect (a bounded wait) before taking the player's lock, so that a stop on the
    // GUI thread does not wait for the server. Without one, ALSA's default device plays;
    // when that fails too, a loop waits to sound when a server comes, and says so.
    bool ready = clip && lb::SndServerReady();
    bool silent = false;
    {
        SndPlayer &p = SndThePlayer();
        std::lock_guard<std::mutex> g(p.lock);
        if (p.current != req.ticket)
            return;
        p.pending = false;
        p.started = false;
        if (clip && ready) {
            p.started = lb::SndStartStream(std::move(clip), req.loop, req.ticket);
        } else if (clip) {
            p.started = lb::SndAlsaStart(clip, req.loop, req.ticket);
            if (!p.started && req.loop) {
                silent = true;
                p.started = lb::SndStartStream(std::move(clip), true, req.ticket);
            }
        }
        if (!p.started)
            p.current = 0;
        p.changed.notify_all();
    }
    if (silent)
        lb::NotifySoundFailed();
}

// Waits for the end of a sound played without SND_ASYNC.
void SndWaitForEnd(uint64_t ticket)
{
    SndPlayer &p = SndThePlayer();
    {
        std::unique_lock<std::mutex> g(p.lock);
        p.changed.wait_for(g, std::chrono::seconds(10), [&] { return p.current != ticket || !p.pending; });
        if (p.current != ticket || !p.started)
            return;
    }
    // A clip is at most a few minutes long (kSndMaxSamples); poll its stream.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    uint64_t playing = 0;
    while ((lb::SndStreamPlaying(&playing) || lb::SndAlsaPlaying(&playing)) && playing == ticket &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The sound's bytes from the program's resources (type "WAVE").
bool SndResourceImage(HMODULE hmod, LPCWSTR name, std::vector<uint8_t> &out)
{
    HRSRC res = FindResourceW(hmod, name, TEXT("WAVE"));
    if (!res)
        return false;
    HGLOBAL h = LoadResource(hmod, res);
    const void *data = h ? LockResource(h) : nullptr;
    DWORD size = SizeofResource(hmod, res);
    if (!data || size == 0)
        return false;
    const auto *b = static_cast<const uint8_t *>(data);
    out.assign(b, b + std::min<size_t>(size, lb::kSndMaxFileBytes));
    return true;
}

// A wave file image in memory: its length comes from the RIFF header.
bool SndMemoryImage(LPCWSTR psz, std::vector<uint8_t> &out)
{
    const auto *b = reinterpret_cast<const uint8_t *>(psz);
    if (std::memcmp(b, "RIFF", 4) != 0)
        return false;
    size_t len = size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24;
    len = std::min(len + 8, lb::kSndMaxFileBytes);
    out.assign(b, b + len);
    return true;
}

BOOL SndPlay(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound)
{
    SndPlayer &p = SndThePlayer();
    if (!pszSound) {
        {
            std::lock_guard<std::mutex> g(p.lock);
            SndStopLocked(p);
        }
        lb::NotifyRingEnds();
        lb::PwrKeepAwake(false);
        return TRUE;
    }
    if ((fdwSound & SND_LOOP) && !(fdwSound & SND_ASYNC)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((fdwSound & (SND_NOWAIT | SND_NOSTOP)) && lb::SndBusy()) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }

    SndRequest req;
    req.loop = (fdwSound & SND_LOOP) != 0;
    req.noDefault = (fdwSound & SND_NODEFAULT) != 0;
    bool found = true;
    if ((fdwSound & SND_RESOURCE) == SND_RESOURCE) {
        req.source = SndSource::Image;
        found = SndResourceImage(hmod, pszSound, req.image);
    } else if (fdwSound & SND_MEMORY) {
        req.source = SndSource::Image;
        found = SndMemoryImage(pszSound, req.image);
    } else if (fdwSound & SND_ALIAS) {
        req.source = SndSource::Default; // every system sound is the default sound here
    } else {
        req.source = SndSource::File;
        // The handheld's file system ignores letter case.
        found = lb::DevicePath(pszSound, req.path) && (lb::FileResolveCase(req.path), SndIsRegularFile(req.path));
    }
    if (!found)
        req.source = SndSource::Default;

    std::unique_lock<std::mutex> g(p.lock);
    SndStopLocked(p);
    if (!found && req.noDefault) {
        g.unlock();
        lb::NotifyRingEnds();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    req.ticket = ++p.lastTicket;
    req.cancel = std::make_shared<std::atomic<bool>>(false);
    p.current = req.ticket;
    p.pending = true;
    p.cancel = req.cancel;
    uint64_t ticket = req.ticket;
    try {
        std::thread(SndWork, std::move(req)).detach();
    } catch (const std::system_error &) {
        SndStopLocked(p);
        g.unlock();
        lb::NotifyRingEnds();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    g.unlock();
    // A looping sound is an alarm that rings, which keeps the machine awake until it is
    // silenced; anything else ends one.
    lb::PwrKeepAwake((fdwSound & SND_LOOP) != 0);
    if (fdwSound & SND_LOOP)
        lb::NotifyRingBegins();
    else
        lb::NotifyRingEnds();
    if (!(fdwSound & SND_ASYNC))
        SndWaitForEnd(ticket);
    return TRUE;
}

} // namespace

namespace lb {

bool SndBusy()
{
    SndPlayer &p = SndThePlayer();
    std::lock_guard<std::mutex> g(p.lock);
    return (p.current != 0 && p.pending) || SndStreamPlaying() || SndAlsaPlaying();
}

} // namespace lb

BOOL WINAPI PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound) { return SndPlay(pszSound, hmod, fdwSound); }

// Without a sound server, the device is ALSA's default, its volume that of its mixer.
UINT WINAPI waveOutGetNumDevs(void) { return lb::SndDeviceCount() ? 1 : lb::SndAlsaDeviceCount(); }

MMRESULT WINAPI waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume)
{
    if (hwo)
        return MMSYSERR_BADDEVICEID;
    if (!pdwVolume)
        return MMSYSERR_INVALPARAM;
    MMRESULT r = lb::SndReadVolume(*pdwVolume);
    return r == MMSYSERR_NODRIVER ? lb::SndAlsaReadVolume(*pdwVolume) : r;
}

MMRESULT WINAPI waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume)
{
    if (hwo)
        return MMSYSERR_BADDEVICEID;
    MMRESULT r = lb::SndWriteVolume(dwVolume);
    return r == MMSYSERR_NODRIVER ? lb::SndAlsaWriteVolume(dwVolume) : r;
}
