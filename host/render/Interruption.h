#pragma once
// SIGINT, SIGQUIT (Ctrl-\), SIGTERM, SIGHUP (a closed terminal, a dropped remote session) and
// the other signals that would end the tool (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// and SIGXCPU from a CPU time limit) stop a render at once, wherever it is (in the plug-in, in
// a write to a pipe that nobody reads, in the open of a pipe that nobody opened): the handler
// removes the temporary files still registered and exits with 128 + the signal's number. A
// SIGHUP ignored when the tool starts (nohup) stays ignored.
#include <string>

namespace ombrelo_render {

// Also ignores SIGPIPE and SIGXFSZ, so that a closed pipe or a file-size limit fails a write
// with an error the tool reports, instead of killing it with its temporary file left behind.
void handleInterruptions();

// A file to remove if the program is interrupted while this lives: `name` in the folder open
// as `folder`, which must stay open meanwhile.
class RemovedOnInterruption {
public:
    RemovedOnInterruption(int folder, const std::string& name);
    ~RemovedOnInterruption();
    RemovedOnInterruption(const RemovedOnInterruption&) = delete;
    RemovedOnInterruption& operator=(const RemovedOnInterruption&) = delete;

private:
    int _slot = -1;
};

// Holds a stop back while the finished files are moved into place, so that a signal never
// parts them: one that comes meanwhile stops the run as soon as this ends, and from then on
// the message names the files that were put in place. Every stop removes the temporary files
// still registered, those of the files that could not be put in place among them. Made once,
// by the main thread.
class HeldInterruptions {
public:
    // Waits for a stop that a signal has already begun.
    HeldInterruptions();
    // Stops the run now if a signal came meanwhile.
    ~HeldInterruptions();
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;

    // `path` is in place: a stop from now on names it.
    void putInPlace(const std::string& path);
    // "no file was replaced", or which files were put in place so far.
    std::string placed() const;

private:
    std::string _placed;
    int _count = 0;
};

} // namespace ombrelo_render
