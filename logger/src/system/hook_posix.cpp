#include "hook.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace appa_log {
namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at a run: short against its limit, long against the cost of a look.
constexpr std::chrono::milliseconds look_interval{20};
// What a command is given between SIGTERM and SIGKILL.
constexpr std::chrono::seconds term_grace{2};

std::string system_words(int error) {
    return std::system_category().message(error);
}

// Waits for the process until `deadline`: true with its status once it has ended.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0 && errno != EINTR) {
            // Not ours to wait for any more (ECHILD): nothing is left to end.
            status = 0;
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(look_interval);
    }
}

// Frees the spawn's attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failed = 0;
    SpawnSetup() {
        failed = posix_spawn_file_actions_init(&actions);
        if (failed == 0 && (failed = posix_spawnattr_init(&attributes)) != 0) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    ~SpawnSetup() {
        if (failed == 0) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

// Whether nothing of the process group is left by `until`; its number is not given to another process
// while any of it lives.
bool group_gone(pid_t group, Clock::time_point until) {
    for (; kill(-group, 0) == 0; std::this_thread::sleep_for(look_interval)) {
        if (Clock::now() >= until) {
            return false;
        }
    }
    return true;
}

// Ends a run's process group, its shell `group` too if it still runs: SIGTERM, and SIGKILL for what is
// left after term_grace. The shell is reaped here; the others, no longer ours, by init.
void end_group(pid_t group) {
    int status = 0;
    kill(-group, SIGTERM);
    const Clock::time_point until = Clock::now() + term_grace;
    wait_until(group, until, status);
    if (!group_gone(group, until)) {
        kill(-group, SIGKILL);
        wait_until(group, Clock::time_point::max(), status);
        group_gone(group, Clock::now() + term_grace);
    }
}

} // namespace

std::string run_hook_to_end(const std::string& command, const std::vector<HookVariable>& variables,
                            std::chrono::milliseconds limit, const std::atomic<bool>& ending) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const HookVariable& variable : variables) {
            replaced = replaced || variable.name == name;
        }
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    for (const HookVariable& variable : variables) {
        environment.push_back(variable.name + "=" + variable.value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    SpawnSetup setup;
    int failed = setup.failed;
    // Its own process group, to be ended as a whole and not to get the terminal's Ctrl+C; the signals
    // appa-log ignores or catches back at their defaults; empty input, output to our standard error,
    // and no other descriptor of ours (the serial port, the CSV file, the server's sockets).
    sigset_t no_signals, defaults;
    sigemptyset(&no_signals);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM}) {
        sigaddset(&defaults, signal);
    }
    if (failed == 0) {
        failed = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF);
    }
    if (failed == 0) {
        failed = posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    if (failed == 0) {
        failed = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    }
    if (failed == 0) {
        failed = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    }
    if (failed == 0) {
        failed = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (failed == 0) {
        failed = posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
    }
    if (failed == 0) {
        failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    }
    pid_t pid = 0;
    if (failed == 0) {
        char shell[] = "sh", option[] = "-c";
        char* argv[] = {shell, option, const_cast<char*>(command.c_str()), nullptr};
        failed = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv, envp.data());
    }
    if (failed != 0) {
        return "cannot start /bin/sh: " + system_words(failed);
    }

    int status = 0;
    const Clock::time_point deadline = Clock::now() + limit;
    if (!wait_until(pid, deadline, status)) {
        end_group(pid);
        return "still running after " + limit_text(limit) + ": ended";
    }
    // What it left running in the background still belongs to the run.
    while (kill(-pid, 0) == 0 && Clock::now() < deadline && !ending) {
        std::this_thread::sleep_for(look_interval);
    }
    if (!group_gone(pid, Clock::now())) {
        const bool time_up = Clock::now() >= deadline;
        end_group(pid);
        if (time_up) {
            return "what it started in the background was still running after " + limit_text(limit) +
                   ": ended";
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    }
    return {};
}

} // namespace appa_log
