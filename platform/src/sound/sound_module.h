// The seam between the executable and the sound module (lunabell-sound.so), which holds
// the sound stack: PulseAudio, ALSA, libsndfile with its codecs. The executable opens it
// on the first call that needs it (sound_load.cpp); at that open each side hands the
// other a table of the calls it makes across. Both tables come from the same build:
// the module refuses a caller of another interface version.
#pragma once

#include "platform/src/internal.h"

#include <cstdint>
#include <filesystem>

namespace lb {

// What the module calls back in the executable, whose state (the last error, the
// resources, the device root, the ring's notification, the inhibitor) it shares.
struct SndHostCalls {
    void (*SetLastError)(DWORD dwErrCode);
    HRSRC (*FindResource)(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
    HGLOBAL (*LoadResource)(HMODULE hModule, HRSRC hResInfo);
    LPVOID (*LockResource)(HGLOBAL hResData);
    DWORD (*SizeofResource)(HMODULE hModule, HRSRC hResInfo);
    const std::filesystem::path &(*DeviceRoot)();
    bool (*DevicePath)(LPCWSTR handheld, std::filesystem::path &out);
    bool (*FileResolveCase)(std::filesystem::path &p);
    void (*NotifyRingBegins)();
    void (*NotifyRingEnds)();
    void (*NotifySoundFailed)();
    void (*PwrKeepAwake)(bool bOn);
};

// What the module gives: the family's exported calls, the early connection that a
// timed start makes while it waits for its second, and the give-back of a level that a
// clock which died left raised.
struct SndModuleCalls {
    BOOL (*PlaySound)(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);
    UINT (*GetNumDevs)();
    MMRESULT (*GetVolume)(HWAVEOUT hwo, LPDWORD pdwVolume);
    MMRESULT (*SetVolume)(HWAVEOUT hwo, DWORD dwVolume);
    bool (*ServerReady)();
    void (*GiveBackAbandoned)();
};

// Raised whenever either table changes.
constexpr uint32_t kSndModuleInterface = 2;

// The module's one exported symbol: checks the version, keeps the host's table (which
// must live as long as the process) and gives its own; null for another version.
#define LB_SND_MODULE_OPEN "LbSoundModuleOpen"
using SndModuleOpenFn = const SndModuleCalls *(*)(uint32_t version, const SndHostCalls *host);

} // namespace lb
