// A private PulseAudio daemon for tests: a null sink "lbtest" as the default sink, on a
// Unix socket in a temporary folder, with PULSE_SERVER pointing this process at it.
// The sink's volume and mute are read with pactl, and what the sink plays is recorded
// from its monitor with parec. Nothing of the machine's own sound setup is touched.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lbtest {

// Recorded sink output: interleaved stereo s16 frames at kRecordRate.
struct Recording {
    static constexpr int kRate = 44100;
    std::vector<int16_t> left, right;

    size_t Frames() const { return left.size(); }
    double Seconds() const { return double(left.size()) / kRate; }
    // Index of the first frame with |sample| >= threshold in either channel, or -1.
    long FirstLoud(int threshold, size_t from = 0) const;
    // Index of the last such frame, or -1.
    long LastLoud(int threshold) const;
    // Peak |sample| and RMS of the left channel over [from, from + count).
    int Peak(size_t from, size_t count) const;
    double Rms(size_t from, size_t count) const;
    // The strongest frequency (Hz) in a Hann-windowed window of the left channel.
    double DominantHz(size_t from, size_t count) const;
    // The longest run of frames in [from, from + count) where both channels stay below
    // threshold.
    size_t LongestQuietRun(size_t from, size_t count, int threshold) const;
};

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts the daemon (or starts it again on the same socket after Stop) and waits
    // until it answers. On failure *why says what is missing.
    bool Start(std::string *why);
    // Ends the daemon and waits for it.
    void Stop();
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string &Server() const { return m_server; } // "unix:/tmp/.../native"

    // pactl against this daemon; returns its output, *status its exit status.
    std::string Pactl(const std::string &args, int *status = nullptr) const;
    // The null sink's volume in PulseAudio units (0x10000 = 100 %), left and right.
    bool SinkVolume(uint32_t &left, uint32_t &right) const;
    bool SetSinkVolume(uint32_t left, uint32_t right) const;
    bool SinkMuted() const;
    bool SetSinkMute(bool muted) const;

    // Records the sink's monitor. StartRecording returns once data flows (the first
    // time it waits for the recorder to start).
    bool StartRecording(std::string *why = nullptr);
    Recording StopRecording();
    // Records for the given time.
    Recording Record(int ms);

private:
    std::string m_dir;
    std::string m_server;
    std::string m_log;
    pid_t m_pid = -1;
    pid_t m_owner = -1;
    pid_t m_recPid = -1;
    std::string m_recFile;
    size_t m_recFrom = 0;
};

} // namespace lbtest
