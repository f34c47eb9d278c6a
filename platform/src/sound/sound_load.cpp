// Waveform audio's exported calls, in the executable. The sound stack (PulseAudio, ALSA,
// libsndfile and its codecs) is a module of its own (sound_module.h), opened by the first
// call that needs it, so that a start that plays nothing never maps it. The module is
// found from the program's own path: beside it (the build tree), else in the install's
// library folder for it (LB_SND_MODULE_DIR, relative to the program's folder); never
// from the current folder or a search path the environment names. When it cannot be
// opened, every call fails as it does without a sound device, and stderr says why once.

#include "internal.h"
#include "sound_internal.h"
#include "sound_module.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const lb::SndHostCalls kSndHost = {
    .SetLastError = SetLastError,
    .FindResource = FindResourceW,
    .LoadResource = LoadResource,
    .LockResource = LockResource,
    .SizeofResource = SizeofResource,
    .DeviceRoot = lb::DeviceRoot,
    .DevicePath = lb::DevicePath,
    .FileResolveCase = lb::FileResolveCase,
    .NotifyRingBegins = lb::NotifyRingBegins,
    .NotifyRingEnds = lb::NotifyRingEnds,
    .NotifySoundFailed = lb::NotifySoundFailed,
    .PwrKeepAwake = lb::PwrKeepAwake,
};

std::once_flag g_sndOpenOnce;
std::atomic<const lb::SndModuleCalls *> g_pSndCalls{nullptr};

const lb::SndModuleCalls *SndNoModule(const std::string &why)
{
    std::fprintf(stderr, "lunabell: no sound: %s\n", why.c_str());
    return nullptr;
}

// The first place that has the module is the one: a module there that does not open is
// an error, not a reason to look further.
const lb::SndModuleCalls *SndOpenModule()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec)
        return SndNoModule("the program's own path is unknown (" + ec.message() + ")");
    const std::filesystem::path places[] = {
        dir / LB_SND_MODULE_FILE,
        (dir / LB_SND_MODULE_DIR / LB_SND_MODULE_FILE).lexically_normal(),
    };
    for (const std::filesystem::path &path : places) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        void *h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return SndNoModule(::dlerror());
        auto open = reinterpret_cast<lb::SndModuleOpenFn>(::dlsym(h, LB_SND_MODULE_OPEN));
        const lb::SndModuleCalls *calls = open ? open(lb::kSndModuleInterface, &kSndHost) : nullptr;
        if (!calls) {
            ::dlclose(h);
            return SndNoModule(path.string() + " is not the sound module of this build");
        }
        return calls; // never closed: its threads run until the process ends
    }
    return SndNoModule("no " LB_SND_MODULE_FILE " in " + places[0].parent_path().string() + " or " +
                       places[1].parent_path().string());
}

// The module's calls, opened on first use; null when it cannot be opened.
const lb::SndModuleCalls *SndModule()
{
    std::call_once(g_sndOpenOnce, [] { g_pSndCalls.store(SndOpenModule()); });
    return g_pSndCalls.load();
}

} // namespace

namespace lb {

bool SndServerReady()
{
    const SndModuleCalls *calls = SndModule();
    return calls && calls->ServerReady();
}

} // namespace lb

// Most starts find no level left raised: the module is opened only for one that does.
void SoundGiveBackAbandonedLevel()
{
    struct stat st;
    if (::lstat((lb::DeviceRootLocation() / lb::kSndGiveBackName).c_str(), &st) != 0)
        return;
    if (const lb::SndModuleCalls *calls = SndModule())
        calls->GiveBackAbandoned();
}

BOOL WINAPI PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound)
{
    // Before the module is open nothing has played: a stop has nothing to silence.
    if (!pszSound && !g_pSndCalls.load())
        return TRUE;
    const lb::SndModuleCalls *calls = SndModule();
    if (!calls) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return calls->PlaySound(pszSound, hmod, fdwSound);
}

UINT WINAPI waveOutGetNumDevs(void)
{
    const lb::SndModuleCalls *calls = SndModule();
    return calls ? calls->GetNumDevs() : 0;
}

MMRESULT WINAPI waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume)
{
    const lb::SndModuleCalls *calls = SndModule();
    return calls ? calls->GetVolume(hwo, pdwVolume) : MMSYSERR_NODRIVER;
}

MMRESULT WINAPI waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume)
{
    const lb::SndModuleCalls *calls = SndModule();
    return calls ? calls->SetVolume(hwo, dwVolume) : MMSYSERR_NODRIVER;
}
