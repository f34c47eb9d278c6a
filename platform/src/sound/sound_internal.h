// The seams of the sound family: decoding (sound_decode.cpp), the tones
// (sound_tones.cpp), the PulseAudio engine (sound_pulse.cpp), the ALSA engine
// (sound_alsa.cpp), the volume (sound_volume.cpp) and PlaySoundW (sound.cpp), all in the
// sound module but the tones (on both sides) and the device's sounds (devicesounds.cpp);
// the executable reaches the module through sound_load.cpp.
// Never included by the program; PulseAudio and libsndfile stay behind these calls.
#pragma once

#include "platform/src/internal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lb {

// A decoded sound: interleaved signed 16-bit frames.
struct SndClip {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples;
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    double Seconds() const { return rate ? double(Frames()) / rate : 0.0; }
};

// Limits that keep a hostile file from taking the process's memory: the bytes read
// from a file and the samples kept after decoding (about five minutes of 48 kHz
// stereo). Longer sounds play their beginning.
constexpr size_t kSndMaxFileBytes = size_t(64) << 20;
constexpr size_t kSndMaxSamples = size_t(48000) * 2 * 300;
constexpr uint32_t kSndMaxChannels = 8;

// Decodes a whole sound file image (any format libsndfile reads: PCM wave files of
// every width, IMA and MS ADPCM, ...). `cancel`, when given and set, ends the work
// early (false). False for anything that does not give at least one frame.
bool SndDecode(const void *data, size_t size, SndClip &clip, const std::atomic<bool> *cancel = nullptr);

// The platform's default sound, a short two-note chime (mono, 44.1 kHz).
std::shared_ptr<const SndClip> SndDefaultClip();

// Encodes a clip as a 16-bit PCM wave file image.
std::vector<uint8_t> SndEncodeWave(const SndClip &clip);

// Tone making, for the default chime and the device's wave files: adds a sine partial
// from `start` for `length` seconds, rising linearly over `attack` seconds and then
// decaying by e^(-t/decay) (decay 0: held), with a short release at its end so that it
// never stops on a click.
void SndAddPartial(std::vector<float> &buf, uint32_t rate, double start, double length, double freq,
                   double amp, double attack, double decay);
// A mono clip from float samples (-1..1, clipped).
SndClip SndClipFromFloat(const std::vector<float> &buf, uint32_t rate);

// --- the engine (sound_pulse.cpp); every call may be made from any thread ---

// Connects to the sound server when not connected (bounded wait) and reports whether
// it answers and has a default sink.
bool SndServerReady();

// The default sink's state. Volumes are on PulseAudio's scale (0x10000 = 100 %), one
// per channel, with each channel's side: -1 left, +1 right, 0 neither (mono, centre).
struct SndSinkState {
    std::string name;
    uint32_t index = 0;
    bool muted = false;
    std::vector<uint32_t> volumes;
    std::vector<int> sides;
};
bool SndGetDefaultSink(SndSinkState &state);
// Sets the volume (per channel, as read) and the mute of the sink of that index.
bool SndSetSinkVolume(uint32_t index, const std::vector<uint32_t> &volumes);
bool SndSetSinkMute(uint32_t index, bool muted);

// Starts the clip on the default sink through the process's one stream, replacing what
// plays. Returns at once. `ticket` names this playback for SndPlaying.
bool SndStartStream(std::shared_ptr<const SndClip> clip, bool loop, uint64_t ticket);
// Stops the stream (nothing when none plays).
void SndStopStream();
// True while a stream plays (a clip that does not loop plays until its last sample
// has left the server); *ticket gets the ticket it was started with.
bool SndStreamPlaying(uint64_t *ticket = nullptr);

// --- the ALSA engine (sound_alsa.cpp), where no sound server answers ---

// Starts the clip on ALSA's default device, replacing what it plays; false when the
// device does not open for it.
bool SndAlsaStart(std::shared_ptr<const SndClip> clip, bool loop, uint64_t ticket);
void SndAlsaStop();
bool SndAlsaPlaying(uint64_t *ticket = nullptr);
// ALSA's default mixer: 1 when it has a playback volume; the volume word on it.
UINT SndAlsaDeviceCount();
MMRESULT SndAlsaReadVolume(DWORD &word);
MMRESULT SndAlsaWriteVolume(DWORD word);

// --- the wave-output device (sound_volume.cpp) ---

UINT SndDeviceCount();
MMRESULT SndReadVolume(DWORD &word);
MMRESULT SndWriteVolume(DWORD word);

// --- the level to give back, on disk (sound_giveback.cpp) ---

// Keeps the sink's state (before a raise) in the device root; false when it cannot.
bool SndKeepGiveBack(const SndSinkState &before);
void SndDropGiveBack();
// Gives back the level a clock that has died left on disk, and removes its record.
void SndGiveBackAbandoned();
// The record's file name in the device root.
inline constexpr char kSndGiveBackName[] = "volume-give-back";

// --- PlaySoundW's side (sound.cpp) ---

// True while a sound of this process plays or is about to (decoding, connecting).
bool SndBusy();

} // namespace lb
