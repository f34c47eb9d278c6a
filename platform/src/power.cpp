// Keeping the machine awake while the alarm rings, as the handheld stayed on for it: a
// logind inhibitor on sleep and idle. logind hands it over as a file descriptor and
// drops it when that is closed (at the latest when the process ends).
//
// The system bus is asked on a thread of its own, so that no logind, no system bus or a
// slow one never holds up the sound; the request does not start a service that is not
// running.

#include "internal.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct PwrState {
    std::mutex lock;
    uint64_t generation = 0; // counts holds and releases: a late answer knows it is stale
    bool held = false;
    int fd = -1;
};

PwrState &PwrTheState()
{
    static PwrState *s = new PwrState; // the worker may outlive main()
    return *s;
}

int PwrInhibit()
{
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_message *m = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int fd = -1;
    if (sd_bus_message_new_method_call(bus, &m, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
        sd_bus_message_set_auto_start(m, 0) >= 0 &&
        sd_bus_message_append(m, "ssss", "sleep:idle", "Tavi目覚まし時計", "アラームが鳴っています", "block") >= 0 &&
        sd_bus_call(bus, m, 5 * 1000 * 1000, &err, &reply) >= 0) {
        int got = -1;
        if (sd_bus_message_read(reply, "h", &got) >= 0 && got >= 0)
            fd = ::fcntl(got, F_DUPFD_CLOEXEC, 3); // the reply owns its own copy
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    sd_bus_flush_close_unref(bus);
    return fd;
}

void PwrAsk(uint64_t generation)
{
    int fd = PwrInhibit();
    PwrState &s = PwrTheState();
    std::lock_guard<std::mutex> g(s.lock);
    if (fd >= 0 && s.generation == generation && s.held && s.fd < 0)
        s.fd = fd;
    else if (fd >= 0)
        ::close(fd); // released (or held again) meanwhile
}

} // namespace

namespace lb {

void PwrKeepAwake(bool bOn)
{
    PwrState &s = PwrTheState();
    std::lock_guard<std::mutex> g(s.lock);
    if (bOn == s.held)
        return;
    s.held = bOn;
    uint64_t generation = ++s.generation;
    if (!bOn) {
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
        return;
    }
    try {
        std::thread(PwrAsk, generation).detach();
    } catch (const std::system_error &) {
        s.held = false; // no thread, no inhibitor: the ring goes on
    }
}

} // namespace lb
