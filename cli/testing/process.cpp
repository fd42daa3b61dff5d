/*
 * Starts programs for the tests, collects what they print and makes sure they end. Process and
 * Meter both start theirs through spawn, which forks, lets become turn the child into the program
 * and returns only once that has worked or throws. Process reads the output in threads of its own,
 * while Meter reads just the first line, the terminal's path. Both end through wait_until, which
 * reaps the child, and then set pid_ to -1 so that no later signal goes to a process id the system
 * may have given to another process.
 */
#include "process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The child's side of spawn, between fork and exec: only calls that are safe after a fork of a process
// with threads. What fails is written to `report` as its errno.
[[noreturn]] void become(const char* program, char* const* argv, int out, int err,
                         const std::vector<std::pair<int, int>>& descriptors, pid_t parent, int report) {
    // Ended with the test that started it: a test that ctest kills on its time-out, which runs no
    // destructor, leaves no appa-log or meter of its own running.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(127);
    }
    const auto redirect = [&](int from, int to, int flags) {
        if (from < 0) {
            from = open("/dev/null", flags | O_CLOEXEC);
        }
        // The copy dup2 makes does not inherit close-on-exec, so it stays open in the program
        // while the original closes at exec.
        return from >= 0 && dup2(from, to) >= 0;
    };
    bool ready = redirect(-1, STDIN_FILENO, O_RDONLY) && redirect(out, STDOUT_FILENO, O_WRONLY) &&
                 redirect(err, STDERR_FILENO, O_WRONLY);
    for (const auto& [theirs, ours] : descriptors) {
        // Nothing more is tried after a failure, so errno still holds the first one's reason when
        // it is reported below.
        ready = ready && dup2(ours, theirs) >= 0;
    }
    if (ready) {
        // Returns only on failure. There is no search of PATH, so `program` has to be a path.
        execve(program, argv, environ);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof error);
    _exit(127);
}

// `out` and `err` become its standard output and error; -1 for /dev/null.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err,
            const std::vector<std::pair<int, int>>& descriptors) {
    // The argument list is built before the fork, since the child may not allocate memory.
    // `strings` owns the text that argv points into and must not change after the pointers are
    // taken.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The child's errno if it could not become the program; nothing once exec closed it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw system_error("pipe");
    }
    // Taken before the fork: the child compares it with getppid() to learn whether this process is
    // still there.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        become(program.c_str(), argv.data(), out, err, descriptors, parent, report[1]);
    }
    // Saved at once, as close() may overwrite it.
    const int forked = errno;
    // With this copy of the writing end left open, the read below would never see the end of the
    // pipe after a successful exec.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(forked));
    }
    int error = 0;
    ssize_t size;
    do {
        size = read(report[0], &error, sizeof error);
    } while (size < 0 && errno == EINTR);
    close(report[0]);
    // Zero bytes mean that the pipe closed without a report. A whole errno means the child is
    // exiting, and it is reaped here because no object will hold its pid.
    if (size == sizeof error) {
        int status = 0;
        waitpid(pid, &status, 0);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    return pid;
}

int status_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// `pid` must be a child of this process and above 0, since kill() takes -1 for every process it
// may signal. The state is asked for before the clock, so a program that has already ended gives
// its status even when the deadline is past.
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
    // This wait may block: SIGKILL cannot be caught, and the child has to be reaped or it stays a
    // zombie.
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
    // No readers are started here, so out() and err() stay empty.
    if (options.quiet) {
        pid_ = spawn(program, args, -1, -1, options.descriptors);
        return;
    }
    int out[2];
    int err[2];
    if (options.terminal) {
        termios mode{};
        // Raw mode keeps the terminal from turning "\n" into "\r\n" in the collected output.
        cfmakeraw(&mode);
        if (openpty(&out[0], &out[1], nullptr, &mode, nullptr) != 0) {
            throw system_error("openpty");
        }
        // openpty has no close-on-exec flag of its own. A terminal end inherited by another
        // program would keep the reader from seeing the end.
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
    // The child has its own copies. If ours stayed open, the readers would never see the end and
    // joining them would hang.
    close(out[1]);
    close(err[1]);
    // One thread for each stream: a program that fills one pipe while the other is being read
    // would otherwise block. Each thread closes its descriptor itself.
    readers_.emplace_back(&Process::collect, this, out[0], &out_);
    readers_.emplace_back(&Process::collect, this, err[0], &err_);
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5s);
    }
    // A thread still joinable when destroyed would end the test program; those that wait() has
    // joined are passed over.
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
        // A pipe ends with 0, a pseudo-terminal on Linux with an error once its terminal end is
        // closed; both mean there is no more.
        if (size <= 0) {
            break;
        }
        // Locked for the append only, not for the read that may block, so out() and err() can be
        // called while the program runs.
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
        // Once the readers are joined, out() and err() hold the complete output.
        for (auto& reader : readers_) {
            reader.join();
        }
    }
    return true;
}

// A second call returns the stored status at once, as does a call after ended() has returned true.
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
    // Waits before copying the texts, since they are complete only when the readers have been
    // joined.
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
        // The order matters: a negative timeout would make poll() wait without limit, so `left` is
        // tested first. After a time-out or the end of the output, `c` is not a newline, which
        // marks the failure below.
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0 || read(out[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        path_ += c;
    }
    close(out[0]);
    if (c != '\n') {
        // A constructor that throws gets no destructor call, so the simulator has to be stopped
        // here.
        stop(SIGKILL);
        throw std::runtime_error("the simulated meter did not start: " + simulator);
    }
}

Meter::~Meter() {
    stop();
}

// Returns -1 at once when already stopped, so the destructor can follow an explicit stop. A
// program that ignores the signal is killed after five seconds.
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
