// --on-alarm: the user's command, started through the system's shell each time an alarm is raised or
// cleared, beside the logging and never holding it up. What the alarm says reaches the command in its
// environment only, never in its command line: nothing of a reading's or a name's text is run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace appa_log {

// A command still running this long after it started is ended.
inline constexpr std::chrono::seconds hook_time_limit{30};

struct HookVariable {
    std::string name; // "APPA_ALARM"
    std::string value;
};

// Runs one command to its end, each run on a thread of its own. On Linux through /bin/sh -c in a process
// group of its own, which is ended as a whole (SIGTERM, SIGKILL 2 s later); on Windows through
// cmd.exe /d /s /c in a job object of its own, which is ended as a whole. Standard input is empty; what
// the command writes goes to appa-log's standard error, so that the readings on standard output stay as
// they are. No other file or handle of appa-log reaches it.
class HookRunner {
  public:
    // `report` is given a line for the user, without the program's name, when a run cannot start, exits
    // with another code than 0, or is ended after `limit`: "--on-alarm command for hot raised: exited
    // with 1". It is called on the runs' threads, one call at a time.
    // `option` names the command in the report.
    HookRunner(std::string command, std::function<void(const std::string&)> report,
               std::chrono::milliseconds limit = hook_time_limit, std::string option = "--on-alarm");
    // Waits for the runs still going, each until it ends or its time is up.
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Starts the command with `variables` added to appa-log's environment (replacing any of the same
    // name), and returns at once. `what` names the run in the report: "hot raised".
    void run(std::string what, std::vector<HookVariable> variables);
    // Runs not yet ended: at the end of a run, what the destructor will wait for.
    std::size_t running();

  private:
    struct Run {
        std::thread thread;
        bool done = false; // guarded by mutex_
    };
    void join_finished();

    std::string command_;
    std::string option_;
    std::function<void(const std::string&)> report_;
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Run>> runs_;
};

// The system's part: runs `command` to its end or to `limit`, on the calling thread. What the user is
// told about it ("exited with 1"), or nothing when it ended well.
std::string run_hook_to_end(const std::string& command, const std::vector<HookVariable>& variables,
                            std::chrono::milliseconds limit);

// "30 s", "1500 ms": the time limit in the report.
std::string limit_text(std::chrono::milliseconds limit);

} // namespace appa_log
