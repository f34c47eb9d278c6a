// The wave-output device and its volume word, on the default sink of the sound server.

#include "internal.h"
#include "sound_internal.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint64_t kSndPaNorm = 0x10000; // PulseAudio's 100 %

// v / 0xFFFF of 100 % in both directions, rounded; the pair is exact for every v.
uint32_t SndPaFromLevel(uint16_t v) { return static_cast<uint32_t>((uint64_t(v) * kSndPaNorm + 0x7FFF) / 0xFFFF); }
uint16_t SndLevelFromPa(uint32_t pa)
{
    uint64_t v = (uint64_t(pa) * 0xFFFF + kSndPaNorm / 2) / kSndPaNorm;
    return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
}

DWORD SndWordFromSink(const lb::SndSinkState &st)
{
    uint32_t left = 0, right = 0, any = 0;
    bool haveLeft = false, haveRight = false;
    for (size_t i = 0; i < st.volumes.size(); ++i) {
        uint32_t v = st.volumes[i];
        any = std::max(any, v);
        if (st.sides[i] < 0) {
            left = haveLeft ? std::max(left, v) : v;
            haveLeft = true;
        } else if (st.sides[i] > 0) {
            right = haveRight ? std::max(right, v) : v;
            haveRight = true;
        }
    }
    if (!haveLeft)
        left = any;
    if (!haveRight)
        right = any;
    return DWORD(SndLevelFromPa(left)) | (DWORD(SndLevelFromPa(right)) << 16);
}

std::vector<uint32_t> SndSinkVolumesFromWord(const lb::SndSinkState &st, DWORD word)
{
    uint32_t left = SndPaFromLevel(static_cast<uint16_t>(word & 0xFFFF));
    uint32_t right = SndPaFromLevel(static_cast<uint16_t>(word >> 16));
    std::vector<uint32_t> out;
    for (int side : st.sides)
        out.push_back(side < 0 ? left : side > 0 ? right : std::max(left, right));
    return out;
}

// The level that the platform holds for the user while a raised one plays (see
// waveOutSetVolume in platform/api/sound.h for the rule), kept on disk as well.
struct SndMuteHold {
    std::mutex lock;
    bool everRead = false;
    bool readSinceSet = false;
    DWORD lastRead = 0;
    bool holding = false; // a raised level is in effect: the give-back is on disk
    bool muted = false;   // and the sink was muted before it
    std::string sink;
    DWORD giveBack = 0;
};

SndMuteHold &SndHold()
{
    static SndMuteHold *h = new SndMuteHold;
    return *h;
}

bool SndRaises(DWORD word, DWORD user)
{
    return LOWORD(word) > LOWORD(user) || HIWORD(word) > HIWORD(user);
}

// A change of default sink drops what was held for the one before.
void SndFollowSink(SndMuteHold &h, const lb::SndSinkState &st)
{
    if (h.holding && h.sink != st.name) {
        h.holding = false;
        lb::SndDropGiveBack();
    }
}

} // namespace

namespace lb {

UINT SndDeviceCount() { return SndServerReady() ? 1 : 0; }

MMRESULT SndReadVolume(DWORD &word)
{
    SndSinkState st;
    if (!SndGetDefaultSink(st))
        return MMSYSERR_NODRIVER;
    word = SndWordFromSink(st);
    SndMuteHold &h = SndHold();
    std::lock_guard<std::mutex> g(h.lock);
    SndFollowSink(h, st);
    h.everRead = true;
    h.readSinceSet = true;
    h.lastRead = word;
    return MMSYSERR_NOERROR;
}

MMRESULT SndWriteVolume(DWORD word)
{
    SndSinkState st;
    if (!SndGetDefaultSink(st))
        return MMSYSERR_NODRIVER;
    SndMuteHold &h = SndHold();
    std::lock_guard<std::mutex> g(h.lock);
    SndFollowSink(h, st);
    const DWORD user = h.everRead ? h.lastRead : SndWordFromSink(st);
    // A set with no read before it, while nothing plays, is how a raise ends; it gives
    // the held mute back when it writes the user's level.
    const bool ends = h.holding && !h.readSinceSet && !SndBusy();
    const bool giveBack = ends && word == h.giveBack;
    if (ends) {
        h.holding = false;
    } else if (!h.holding && (st.muted || SndRaises(word, user))) {
        // The user's level goes to disk before it is left, so that it comes back even
        // when this process does not live to give it back.
        SndKeepGiveBack(st);
        h.holding = true;
        h.muted = st.muted;
        h.sink = st.name;
        h.giveBack = user;
    }
    h.readSinceSet = false;
    // Muted before the level drops back, unmuted only once the level is set.
    if (giveBack && h.muted && !SndSetSinkMute(st.index, true))
        return MMSYSERR_ERROR;
    if (!SndSetSinkVolume(st.index, SndSinkVolumesFromWord(st, word)))
        return MMSYSERR_ERROR;
    if (ends)
        SndDropGiveBack();
    else if (st.muted && !SndSetSinkMute(st.index, false))
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

} // namespace lb
