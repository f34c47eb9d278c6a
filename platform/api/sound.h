// Waveform audio: PlaySoundW and the first wave-output device's volume.
#pragma once

#include "platform/api/types.h"

// PlaySoundW flags.
#define SND_SYNC 0x0000
#define SND_ASYNC 0x0001
#define SND_NODEFAULT 0x0002
#define SND_MEMORY 0x0004
#define SND_LOOP 0x0008
#define SND_NOSTOP 0x0010
#define SND_NOWAIT 0x00002000
#define SND_ALIAS 0x00010000
#define SND_FILENAME 0x00020000
#define SND_RESOURCE 0x00040004

// One sound plays for the process at a time, on the default sink of the sound server;
// a call that plays replaces it, and a null pszSound stops it. The sound is one of:
//   SND_FILENAME  a handheld path ("\Windows\alarm.wav") below the device root;
//   SND_RESOURCE  a resource of type "WAVE" in hmod (MAKEINTRESOURCE or a name);
//   SND_MEMORY    a whole wave file image in memory, its size read from its RIFF header;
//   SND_ALIAS     a system sound name: each is the platform's default sound.
// Any wave file that the decoder knows plays (PCM of any width, IMA and MS ADPCM, ...).
// A sound that cannot be found or decoded is replaced by the platform's default sound
// (a short chime) unless SND_NODEFAULT is given; with SND_LOOP the replacement loops.
// SND_LOOP repeats without a gap: the last sample is followed directly by the first.
// A loop whose sound server goes away, or that starts while there is none, sounds
// (from its beginning) as soon as a server answers again; a stop ends that wait.
// The device counts as busy while a sound of this process still plays; SND_NOWAIT
// (and SND_NOSTOP) then return FALSE and leave that sound alone.
// SND_ASYNC returns at once; without it the call returns when the sound has ended
// (SND_LOOP needs SND_ASYNC). FALSE when nothing will play; ERROR_MOD_NOT_FOUND when
// the sound stack cannot be loaded (then the device calls below find no device).
BOOL WINAPI PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);
#define PlaySound PlaySoundW

typedef UINT MMRESULT;
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALPARAM 11

#define WAVE_MAPPER ((UINT)-1)

// 1 while a sound server with a default sink can be reached, else 0. A server that
// goes away and comes back is found again.
UINT WINAPI waveOutGetNumDevs(void);

// Device 0 (hwo NULL) is the default sink. The volume word holds the left channel in
// its low 16 bits and the right in its high 16; each v is v / 0xFFFF of 100 % on the
// mixer's scale (the percentage the system mixer shows), in both directions; levels
// above 100 % read as 0xFFFF. A mono sink reads its one level in both halves and is
// set to the louder of the two.
//
// The user's level: a waveOutSetVolume that raises the level above the word that the
// latest waveOutGetVolume returned (the user's level, which a caller that raises will
// give back), or that finds the sink muted, begins a raise. On a muted sink it unmutes,
// so that the raised level is heard, and the platform holds the mute for the user.
// Before the level goes up, the sink's level and mute are kept in the device root (the
// file "volume-give-back"): when the process ends without giving them back (killed,
// crashed), the next start of a process on that root gives them back, unless the
// process that raised them still runs. The first later waveOutSetVolume with no
// waveOutGetVolume since the previous set and no sound of the process playing ends the
// raise and removes the file; when it writes exactly the user's level it mutes the sink
// again as well. A change of default sink drops what was held.
MMRESULT WINAPI waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume);
MMRESULT WINAPI waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
