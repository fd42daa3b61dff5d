// For the tests on Linux: the one way they start a program (its output, its exit, a deadline) and a
// simulated meter. Everything started ends with the object that started it.
#pragma once

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A safety net only: a run that works ends long before.
inline constexpr auto patience = 30s;

// Waits for `pid` until `deadline` and kills it then: its exit status, or -1 when it was killed or
// ended by a signal.
int wait_until(pid_t pid, Clock::time_point deadline);

class Process {
  public:
    struct Options {
        // Standard output a pseudo-terminal rather than a pipe.
        bool terminal = false;
        // Standard output and error to /dev/null rather than collected.
        bool quiet = false;
        // Descriptors the program gets beside the standard three: {its number, ours}.
        std::vector<std::pair<int, int>> descriptors;
    };
    // Standard input is /dev/null. Throws when the program cannot be started.
    Process(const std::string& program, const std::vector<std::string>& args, bool terminal = false);
    Process(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signal) const;
    // True once it has ended (its status is then wait()'s).
    bool ended();
    // The exit status once it has ended, or -1 if it had to be killed after `limit`.
    int wait(std::chrono::milliseconds limit = patience);
    std::string out() const;
    std::string err() const;

  private:
    void collect(int fd, std::string* text);

    pid_t pid_ = -1;
    int status_ = -1;
    mutable std::mutex lock_;
    std::string out_, err_;
    std::vector<std::thread> readers_;
};

struct Finished {
    int status; // exit status; -1 if it was killed after its limit
    std::string out;
    std::string err;
};
// Runs the program to its end, or kills it after `limit`.
Finished run_command(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = patience);
// A command line through /bin/sh, as a user types it.
Finished run_shell(const std::string& command, std::chrono::milliseconds limit = patience);

// The simulator (appa-sim, at `simulator`) with its options; started once it has made its terminal and
// said where, stopped with the object. Throws when it does not start.
class Meter {
  public:
    Meter(const std::string& simulator, const std::vector<std::string>& args);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // The terminal's path, as it printed it.
    const std::string& path() const { return path_; }
    // Sends the signal and waits for it: its exit status, or -1 if it had to be killed.
    int stop(int signal = SIGTERM);

  private:
    pid_t pid_ = -1;
    std::string path_;
};

} // namespace test
