#pragma once
// Runs ombrelo-render with more than a user's shell gives it: variables of its environment
// (a system call made to fail), a descriptor handed over as a shell's <(...) does, and its
// standard error read to the very end.
#include "RenderToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace ombrelo_render_test {

// Runs the tool in `dir` as runTool does, with `environment` ("NAME=value") over this
// process's, and `three` (unless -1) as its descriptor 3. Its standard error is a pipe read
// to its end, which comes once every process that holds it is gone, any the tool started too.
inline ToolRun runToolWith(const TempDir& dir, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, int three = -1) {
    std::vector<std::string> all{OMBRELO_RENDER_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto name = [](const std::string& variable) { return variable.substr(0, variable.find('=')); };
    std::vector<std::string> variables = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& given) { return name(given) == name(entry); }))
            variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {};
    const std::string outPath = dir.file(".stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (three >= 0) posix_spawn_file_actions_adddup2(&actions, three, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    ToolRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) run.err.append(buffer, std::size_t(n));
        else if (errno != EINTR) break;
    }
    close(err[0]);
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    run.out = slurp(outPath);
    return run;
}

// The variables that make the tool's n-th call of a kind fail (see faults/SystemCallFaults.cpp).
// Under AddressSanitizer its runtime must come first of all libraries, so it is preloaded
// before the library that fails the call: the one this test program runs with.
inline std::vector<std::string> failing(const std::string& fault) {
    std::string preload = OMBRELO_SYSCALL_FAULTS;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) {
            preload = line.substr(path) + ":" + preload;
            break;
        }
    }
    return {"LD_PRELOAD=" + preload, "OMBRELO_FAULT=" + fault};
}

} // namespace ombrelo_render_test
