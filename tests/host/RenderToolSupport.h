#pragma once
// Runs ombrelo-render as a user would and reads back what it wrote.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ombrelo_render_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory for one test's files.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ombrelo-render-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// A character device for the tool to write to: a node of the test's own beside the other
// files where the test may make one (as root), so that a tool that replaced a device would not
// replace the system's; else the system's device itself.
inline std::string deviceLike(const TempDir& dir, const std::string& name, const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return device;
    const std::string node = dir.file(name);
    if (mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) return device;
    const int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC); // a file system mounted nodev refuses it
    if (fd < 0) {
        unlink(node.c_str());
        return device;
    }
    close(fd);
    return name;
}

inline std::vector<std::string> filesEndingWith(const TempDir& dir, const std::string& ending) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files a run may have left, without the captured output streams.
inline std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& name : filesEndingWith(dir, ""))
        if (name != "." && name != ".." && name != ".stdout" && name != ".stderr") names.push_back(name);
    return names;
}

// Each file a run may have left, and its bytes.
inline std::map<std::string, std::string> filesAndBytes(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : filesIn(dir)) files[name] = slurp(dir.file(name));
    return files;
}

// Waits, a minute at the most, for a run to make a file beside those `before`: a temporary
// file that it keeps until it ends.
inline void waitForATemporary(const TempDir& dir, const std::vector<std::string>& before) {
    const auto kept = [&](const std::string& name) {
        return std::find(before.begin(), before.end(), name) == before.end();
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const std::vector<std::string> now = filesIn(dir);
        if (std::any_of(now.begin(), now.end(), kept) || std::chrono::steady_clock::now() >= giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What comes out of a non-blocking pipe of the test's own while `pid` runs, and once it has
// ended; the run is left to be reaped.
inline std::string readWhileRunning(int pipe, pid_t pid) {
    std::string got;
    for (bool exited = false;;) {
        pollfd p{pipe, POLLIN, 0};
        poll(&p, 1, 100);
        char buffer[1 << 16];
        for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
        if (exited) return got;
        siginfo_t info{};
        exited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
}

struct ToolRun {
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;    // the signal that ended it, if one did
    std::string out, err;
    long peakKilobytes = 0; // the most it held resident
    long readCalls = -1;    // its read(2) calls and the like, where the system counts them
};

// The tool with these arguments, as a command.
inline std::vector<std::string> withTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{OMBRELO_RENDER_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A command run as a user who owns nothing here, which only root may start.
constexpr uid_t kNobody = 65534;
inline std::vector<std::string> asNobody(const std::vector<std::string>& command) {
    std::vector<std::string> all{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
}
inline bool mayRunAsNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

// Starts `command` in `folder`, its streams captured in `dir` for finishTool; a file-size limit,
// when given, holds for the command alone.
inline pid_t startIn(const TempDir& dir, const std::string& folder, std::vector<std::string> command,
                     rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child's peak memory starts from this process's at the spawn; bring that down to
    // what is resident now, so a small test process lets the child's own peak show.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // The child takes this process's limits; this one goes back to its own at once.
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    rlimit limited = own;
    limited.rlim_cur = fileSizeLimit;
    if (fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limited);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    if (fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &own);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Starts the tool in `dir` with the arguments, as a user would from a shell.
inline pid_t startTool(const TempDir& dir, const std::vector<std::string>& arguments,
                       rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> all{OMBRELO_RENDER_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return startIn(dir, dir.path, std::move(all), fileSizeLimit);
}

// Waits for a tool started in `dir` and reads what it printed. A run that has not ended in two
// minutes is hung: it is ended, and the test fails.
inline ToolRun finishTool(const TempDir& dir, pid_t pid) {
    ToolRun run;
    if (pid > 0) {
        // Its counts stay readable until it is reaped.
        siginfo_t info{};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != pid) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                ADD_FAILURE() << "the run did not end in two minutes; ended it";
                kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0) {
            std::ifstream io("/proc/" + std::to_string(pid) + "/io");
            for (std::string key; io >> key;)
                if (key == "syscr:") io >> run.readCalls;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        run.peakKilobytes = usage.ru_maxrss;
    }
    run.out = slurp(dir.file(".stdout"));
    run.err = slurp(dir.file(".stderr"));
    return run;
}

// Starts `command` in `folder` with standard output and error to `dir`'s files, but `closed`
// (unless -1) left closed, and `out` (unless -1) as its standard output.
inline pid_t startWithStreams(const TempDir& dir, const std::string& folder, std::vector<std::string> command,
                              int closed, int out = -1) {
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, dir.file(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline ToolRun runTool(const TempDir& dir, const std::vector<std::string>& arguments,
                       rlim_t fileSizeLimit = RLIM_INFINITY) {
    return finishTool(dir, startTool(dir, arguments, fileSizeLimit));
}

// Whether text may go to a terminal as it is: no control but the line end and the tab, no DEL, and
// whole UTF-8 characters only, none of them a C1 control.
inline bool safeOnATerminal(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (length == 0 || i + length > text.size() || (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

// A PCM WAV whose header promises `promisedFrames` of the given samples (interleaved, at most
// `bits` wide), followed by `dataBytes` bytes of them: fewer than promised makes a file cut short.
inline std::string pcmWav(const std::vector<float>& interleaved, int channels, int bits, uint32_t sampleRate,
                          uint32_t promisedFrames, std::size_t dataBytes) {
    std::string wav = "RIFF....WAVEfmt ";
    auto put = [&](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) wav += char(v >> (8 * b) & 0xff);
    };
    const uint32_t frameBytes = uint32_t(channels * bits / 8);
    put(16, 4); put(1, 2); put(uint32_t(channels), 2); put(sampleRate, 4); put(sampleRate * frameBytes, 4);
    put(frameBytes, 2); put(uint32_t(bits), 2);
    wav += "data";
    put(promisedFrames * frameBytes, 4);
    const std::size_t header = wav.size();
    const double full = double((1u << (bits - 1)) - 1);
    for (float x : interleaved) put(uint32_t(int32_t(std::lround(x * full))), bits / 8);
    wav.resize(std::min(wav.size(), header + dataBytes));
    const uint32_t riff = uint32_t(header - 8 + promisedFrames * frameBytes);
    for (int b = 0; b < 4; ++b) wav[std::size_t(4 + b)] = char(riff >> (8 * b) & 0xff);
    return wav;
}

// The samples (interleaved) as a file of a format libsndfile writes (SF_FORMAT_*); false when
// it cannot.
inline bool writeAudio(const std::string& path, int format, const std::vector<float>& interleaved, int channels,
                       int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // A block at a time: the Vorbis encoder takes each on its stack.
    const auto frames = sf_count_t(interleaved.size() / std::size_t(channels));
    bool written = true;
    for (sf_count_t at = 0; at < frames && written; at += 4096) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - at);
        written = sf_writef_float(file, interleaved.data() + at * channels, n) == n;
    }
    return sf_close(file) == 0 && written;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Wav {
    int format = 0, channels = 0, sampleRate = 0, bits = 0;
    std::vector<std::vector<float>> samples;
};

inline Wav readFloatWav(const std::string& path) {
    const std::string d = slurp(path);
    Wav w;
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
    auto u16 = [&](std::size_t i) { return unsigned(uint8_t(d[i])) | unsigned(uint8_t(d[i + 1])) << 8; };
    auto u32 = [&](std::size_t i) { return u16(i) | u16(i + 2) << 16; };
    for (std::size_t i = 12; i + 8 <= d.size();) {
        const std::string id = d.substr(i, 4);
        const std::size_t n = u32(i + 4);
        if (id == "fmt ") {
            w.format = int(u16(i + 8));
            w.channels = int(u16(i + 10));
            w.sampleRate = int(u32(i + 12));
            w.bits = int(u16(i + 22));
        } else if (id == "data" && w.channels > 0 && w.bits == 32) {
            const std::size_t frames = n / 4 / std::size_t(w.channels);
            w.samples.assign(std::size_t(w.channels), std::vector<float>(frames));
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < w.channels; ++c)
                    std::memcpy(&w.samples[std::size_t(c)][f], d.data() + i + 8 + (f * std::size_t(w.channels) + std::size_t(c)) * 4, 4);
        }
        i += 8 + n + (n & 1);
    }
    return w;
}

// Level of one frequency in a stretch of samples.
inline double levelAt(const std::vector<float>& x, std::size_t from, std::size_t to, double frequency, double sampleRate) {
    const double w = 2 * M_PI * frequency / sampleRate, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double next = x[i] + c * a - b;
        b = a;
        a = next;
    }
    return std::sqrt(std::max(0.0, a * a + b * b - c * a * b)) / double(to - from);
}

} // namespace ombrelo_render_test
