// --on-alarm: the user's command, started through the system's shell each time an alarm is raised or
// cleared, beside the logging and never holding it up. What the alarm says reaches the command in its
// environment only, never in its command line: nothing of a reading's or a name's text is run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace appa_log {

// A command still running this long after it started is ended, and so is what it left running.
inline constexpr std::chrono::seconds hook_time_limit{30};
// Commands running at once, of all the alarms together: at most one each, and no more than this.
inline constexpr std::size_t max_running_hooks = 8;

struct HookVariable {
    std::string name; // "APPA_ALARM"
    std::string value;
};

// Runs the command for each change of an alarm, each run on a thread of its own. On Linux through
// /bin/sh -c in a process group of its own; on Windows through cmd.exe /d /s /c in a job object of its
// own. A run lasts as long as anything of its group or job runs: what the command left running in the
// background is ended with it (SIGTERM, SIGKILL 2 s later; the job ended) once the command's time is up,
// or as soon as the command itself has ended when appa-log ends. Standard input is empty; what the
// command writes goes to appa-log's standard error, so that the readings on standard output stay as
// they are. No other file or handle of appa-log reaches it.
//
// At most one run an alarm, and max_running_hooks of them all: a change of an alarm whose run is still
// going waits for it to end, and its newest change then runs, once; the changes between are passed
// over, and the report says how many. So an alarm that changes faster than its command ends keeps
// one command running, and the last word it is given is the alarm's state now.
class HookRunner {
  public:
    // `report` is given a line for the user, without the program's name, when a run cannot start, exits
    // with another code than 0, or is ended after `limit`: "--on-alarm command for hot raised: exited
    // with 1"; and when changes were passed over. It is called on the runs' threads, one call at a time.
    // `option` names the command in the report.
    HookRunner(std::string command, std::function<void(const std::string&)> report,
               std::chrono::milliseconds limit = hook_time_limit, std::string option = "--on-alarm");
    // Waits for the runs still going or waiting, each until its command ends or its time is up, and
    // ends what they left running.
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Runs the command for a change of `alarm` with `variables` added to appa-log's environment
    // (replacing any of the same name), or has it wait its turn, and returns at once. `what` names the
    // run in the report: "hot raised".
    void run(const std::string& alarm, std::string what, std::vector<HookVariable> variables);
    // Runs not yet ended and runs waiting: at the end of a run, what the destructor will wait for.
    std::size_t running();

  private:
    struct Change {
        std::string what;
        std::vector<HookVariable> variables;
    };
    // An alarm's run, and the newest change that waits for it.
    struct Slot {
        bool running = false;
        bool queued = false; // waiting for a place among max_running_hooks
        std::optional<Change> waiting;
        std::uint64_t passed_over = 0;
    };
    struct Run {
        std::thread thread;
        bool done = false;
    };
    // With mutex_ held.
    void start(const std::string& alarm, Change change);
    void start_waiting();
    void join_finished();

    std::string command_;
    std::string option_;
    std::function<void(const std::string&)> report_;
    std::chrono::milliseconds limit_;
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Slot> slots_;
    std::deque<std::string> queue_; // alarms with a change waiting for a place, in the order they came
    std::size_t active_ = 0;
    std::vector<std::unique_ptr<Run>> runs_;
};

// The system's part: runs `command` to its end or to `limit`, on the calling thread, and then what it
// left running in its group or job until `limit`, or until `ending` once the command has ended. What the
// user is told about it ("exited with 1"), or nothing when it ended well.
std::string run_hook_to_end(const std::string& command, const std::vector<HookVariable>& variables,
                            std::chrono::milliseconds limit, const std::atomic<bool>& ending);

// "30 s", "1500 ms": the time limit in the report.
std::string limit_text(std::chrono::milliseconds limit);

} // namespace appa_log
