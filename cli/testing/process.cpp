#include "process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// `out` and `err` become its standard output and error; -1 for /dev/null.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err,
            const std::vector<std::pair<int, int>>& descriptors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    for (const auto& [theirs, ours] : descriptors) {
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    }
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    return pid;
}

int status_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int wait_until(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status_of(status);
        }
        if (done < 0 || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

namespace {

Process::Options on_terminal(bool terminal) {
    Process::Options options;
    options.terminal = terminal;
    return options;
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, bool terminal)
    : Process(program, args, on_terminal(terminal)) {}

Process::Process(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    if (options.quiet) {
        pid_ = spawn(program, args, -1, -1, options.descriptors);
        return;
    }
    int out[2];
    int err[2];
    if (options.terminal) {
        termios mode{};
        cfmakeraw(&mode);
        if (openpty(&out[0], &out[1], nullptr, &mode, nullptr) != 0) {
            throw system_error("openpty");
        }
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
        fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(out, O_CLOEXEC) != 0) {
        throw system_error("pipe");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw system_error("pipe");
    }
    try {
        pid_ = spawn(program, args, out[1], err[1], options.descriptors);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        throw;
    }
    close(out[1]);
    close(err[1]);
    readers_.emplace_back(&Process::collect, this, out[0], &out_);
    readers_.emplace_back(&Process::collect, this, err[0], &err_);
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5s);
    }
    for (auto& reader : readers_) {
        if (reader.joinable()) {
            reader.join();
        }
    }
}

void Process::collect(int fd, std::string* text) {
    char buffer[4096];
    for (;;) {
        const ssize_t size = read(fd, buffer, sizeof buffer);
        if (size <= 0) {
            break;
        }
        std::lock_guard guard(lock_);
        text->append(buffer, static_cast<std::size_t>(size));
    }
    close(fd);
}

void Process::signal(int signal) const {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

bool Process::ended() {
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        status_ = status_of(status);
        pid_ = -1;
        for (auto& reader : readers_) {
            reader.join();
        }
    }
    return true;
}

int Process::wait(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
        status_ = wait_until(pid_, Clock::now() + limit);
        pid_ = -1;
        // A pseudo-terminal's reader sees the end only once every descriptor of its terminal end is gone.
        for (auto& reader : readers_) {
            reader.join();
        }
    }
    return status_;
}

std::string Process::out() const {
    std::lock_guard guard(lock_);
    return out_;
}

std::string Process::err() const {
    std::lock_guard guard(lock_);
    return err_;
}

Finished run_command(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    Process process(program, args);
    const int status = process.wait(limit);
    return {status, process.out(), process.err()};
}

Finished run_shell(const std::string& command, std::chrono::milliseconds limit) {
    return run_command("/bin/sh", {"-c", command}, limit);
}

Meter::Meter(const std::string& simulator, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw system_error("pipe");
    }
    try {
        pid_ = spawn(simulator, args, out[1], -1, {});
    } catch (...) {
        close(out[0]);
        close(out[1]);
        throw;
    }
    close(out[1]);
    // The simulator prints its terminal's path once the terminal is made (and linked, with --link).
    const auto deadline = Clock::now() + 15s;
    char c = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{out[0], POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0 || read(out[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        path_ += c;
    }
    close(out[0]);
    if (c != '\n') {
        stop(SIGKILL);
        throw std::runtime_error("the simulated meter did not start: " + simulator);
    }
}

Meter::~Meter() {
    stop();
}

int Meter::stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, signal);
    const int status = wait_until(pid_, Clock::now() + 5s);
    pid_ = -1;
    return status;
}

} // namespace test
