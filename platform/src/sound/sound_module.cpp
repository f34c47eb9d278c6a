// The sound module's side of the seam (sound_module.h). The family's sources call the
// platform's helpers as they would inside the executable; here those helpers pass the
// call on to the executable through the table it gave at the open. Everything in the
// module is hidden but its open function, so these never stand in for the executable's
// own, nor PlaySoundW and the waveOut calls of sound.cpp for the executable's.

#include "sound_internal.h"
#include "sound_module.h"

namespace {

const lb::SndHostCalls *g_pSndHost;

const lb::SndModuleCalls kSndModuleCalls = {
    .PlaySound = PlaySoundW,
    .GetNumDevs = waveOutGetNumDevs,
    .GetVolume = waveOutGetVolume,
    .SetVolume = waveOutSetVolume,
    .ServerReady = lb::SndServerReady,
    .GiveBackAbandoned = lb::SndGiveBackAbandoned,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const lb::SndModuleCalls *LbSoundModuleOpen(uint32_t version,
                                                                                           const lb::SndHostCalls *host)
{
    if (version != lb::kSndModuleInterface || !host)
        return nullptr;
    g_pSndHost = host;
    return &kSndModuleCalls;
}

void WINAPI SetLastError(DWORD dwErrCode) { g_pSndHost->SetLastError(dwErrCode); }
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    return g_pSndHost->FindResource(hModule, lpName, lpType);
}
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) { return g_pSndHost->LoadResource(hModule, hResInfo); }
LPVOID WINAPI LockResource(HGLOBAL hResData) { return g_pSndHost->LockResource(hResData); }
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) { return g_pSndHost->SizeofResource(hModule, hResInfo); }

namespace lb {

const std::filesystem::path &DeviceRoot() { return g_pSndHost->DeviceRoot(); }
bool DevicePath(LPCWSTR handheld, std::filesystem::path &out) { return g_pSndHost->DevicePath(handheld, out); }
bool FileResolveCase(std::filesystem::path &p) { return g_pSndHost->FileResolveCase(p); }
void NotifyRingBegins() { g_pSndHost->NotifyRingBegins(); }
void NotifyRingEnds() { g_pSndHost->NotifyRingEnds(); }
void NotifySoundFailed() { g_pSndHost->NotifySoundFailed(); }
void PwrKeepAwake(bool bOn) { g_pSndHost->PwrKeepAwake(bOn); }

} // namespace lb
