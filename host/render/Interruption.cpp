#include "Interruption.h"

#include "AUClient.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace ombrelo_render {

namespace {

// The handler may run on any thread, so a path is published by its flag; only the main
// thread registers.
struct Slot {
    std::atomic<bool> used{false};
    int folder = -1;
    char name[NAME_MAX + 1];
};
constexpr int kSlots = 4;
Slot slots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

// Who stops the run: the first handler takes it from running; while the files are moved into
// place the signal is held for the main thread to take back once they are.
enum Phase : int { kRunning, kStopping, kPlacing, kPlaced };
std::atomic<int> phase{kRunning};
std::atomic<int> heldSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler changes the phase");

constexpr char kNothingReplaced[] = "; no file was replaced\n";
// What a stop says once the files are in place; written by the main thread only while
// placing, read by a handler only once placed.
char placedText[2 * PATH_MAX];

// Standard error as it was at the start: the plug-in's own may be captured meanwhile.
int messages = STDERR_FILENO;

void say(const char* text)
{
    // Only async-signal-safe calls here; what is not written is not retried.
    if (::write(messages, text, std::strlen(text)) < 0) return;
}

// Every signal that would end the tool by default and may be caught, but SIGPIPE and SIGXFSZ,
// which are ignored. SIGXCPU is what `ulimit -t` sends before its SIGKILL.
constexpr struct {
    int number;
    const char* name;
} kStops[] = {
    {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
};

// Every stop removes the temporary files still registered; one put in place is no longer.
[[noreturn]] void stop(int signal, const char* what)
{
    for (Slot& slot : slots)
        if (slot.used.load(std::memory_order_acquire)) ::unlinkat(slot.folder, slot.name, 0);
    say("ombrelo-render: stopped by ");
    for (const auto& s : kStops)
        if (s.number == signal) say(s.name);
    say(what);
    ::_exit(128 + signal);
}

extern "C" void onInterruption(int signal)
{
    int seen = kRunning;
    if (phase.compare_exchange_strong(seen, kStopping)) stop(signal, kNothingReplaced);
    if (seen == kPlacing) {
        heldSignal.store(signal);
        // Placing may have ended meanwhile: whichever of the two takes the signal back stops.
        if (phase.load() != kPlaced) return;
        const int held = heldSignal.exchange(0);
        if (held == 0) return;
        stop(held, placedText);
    }
    if (seen == kPlaced) stop(signal, placedText);
    // Another thread is stopping the run and exits at once.
    for (;;) ::pause();
}

} // namespace

void handleInterruptions()
{
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) messages = copy;
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    for (const auto& s : kStops) sigaddset(&action.sa_mask, s.number);
    for (const auto& s : kStops) {
        // Under nohup a closed terminal does not stop the run.
        struct sigaction own {};
        if (s.number == SIGHUP && sigaction(SIGHUP, nullptr, &own) == 0 && own.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

RemovedOnInterruption::RemovedOnInterruption(int folder, const std::string& name)
{
    if (name.size() > NAME_MAX) throw RenderError("the name is too long: " + name);
    for (int i = 0; i < kSlots && _slot < 0; ++i)
        if (!slots[i].used.load(std::memory_order_relaxed)) _slot = i;
    if (_slot < 0) throw RenderError("too many temporary files at once");
    slots[_slot].folder = folder;
    std::memcpy(slots[_slot].name, name.c_str(), name.size() + 1);
    slots[_slot].used.store(true, std::memory_order_release);
}

RemovedOnInterruption::~RemovedOnInterruption()
{
    slots[_slot].used.store(false, std::memory_order_release);
}

HeldInterruptions::HeldInterruptions()
{
    int seen = kRunning;
    if (!phase.compare_exchange_strong(seen, kPlacing)) {
        if (seen != kStopping) throw std::logic_error("the files are put in place once");
        for (;;) ::pause();
    }
    std::memcpy(placedText, kNothingReplaced, sizeof kNothingReplaced);
}

std::string HeldInterruptions::placed() const
{
    if (_placed.empty()) return "no file was replaced";
    return _placed + (_count == 1 ? " was" : " were") + " put in place";
}

HeldInterruptions::~HeldInterruptions()
{
    phase.store(kPlaced);
    if (const int held = heldSignal.exchange(0)) stop(held, placedText);
}

void HeldInterruptions::putInPlace(const std::string& path)
{
    _placed = ++_count == 1 ? path : _placed + " and " + path;
    std::string text = " after " + placed() + "\n";
    if (text.size() >= sizeof placedText) text = " after the files it wrote were put in place\n";
    std::memcpy(placedText, text.c_str(), text.size() + 1);
}

} // namespace ombrelo_render
