#include "Interruption.h"

#include "AUClient.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace ombrelo_render {

namespace {

// The handler may run on any thread, so a path is published by its flag; only the main
// thread registers.
struct Slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
constexpr int kSlots = 4;
Slot slots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

// Standard error as it was at the start: the plug-in's own may be captured meanwhile.
int messages = STDERR_FILENO;

void say(const char* text)
{
    // Only async-signal-safe calls here; what is not written is not retried.
    if (::write(messages, text, std::strlen(text)) < 0) return;
}

extern "C" void onInterruption(int signal)
{
    for (Slot& slot : slots)
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    say(signal == SIGINT    ? "ombrelo-render: stopped by SIGINT; no file was replaced\n"
        : signal == SIGTERM ? "ombrelo-render: stopped by SIGTERM; no file was replaced\n"
                            : "ombrelo-render: stopped by SIGHUP; no file was replaced\n");
    ::_exit(128 + signal);
}

} // namespace

void handleInterruptions()
{
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) messages = copy;
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

RemovedOnInterruption::RemovedOnInterruption(const std::string& path)
{
    if (path.size() >= PATH_MAX) throw RenderError("the path is too long: " + path);
    for (int i = 0; i < kSlots && _slot < 0; ++i)
        if (!slots[i].used.load(std::memory_order_relaxed)) _slot = i;
    if (_slot < 0) throw RenderError("too many temporary files at once");
    std::memcpy(slots[_slot].path, path.c_str(), path.size() + 1);
    slots[_slot].used.store(true, std::memory_order_release);
}

RemovedOnInterruption::~RemovedOnInterruption()
{
    slots[_slot].used.store(false, std::memory_order_release);
}

} // namespace ombrelo_render
