/*
 * Runs a command for each alarm change on its own thread and keeps one slot an alarm, so that a
 * change either starts at once, waits in its slot or replaces the one waiting there. A finishing
 * run does the handing on: under mutex_ it frees its place, queues its alarm's waiting change and
 * starts what the queue allows. The slots, queue and count of active runs are shared by the
 * callers and the runs' threads, and are touched only with mutex_ held.
 */
#include "hook.h"

#include <algorithm>

namespace appa_log {

HookRunner::HookRunner(std::string command, std::function<void(const std::string&)> report,
                       std::chrono::milliseconds limit, std::string option)
    : command_(std::move(command)), option_(std::move(option)), report_(std::move(report)), limit_(limit) {
}

HookRunner::~HookRunner() {
    ending_ = true;
    {
        std::unique_lock lock(mutex_);
        // A run queues its successor and starts it in one hold of mutex_, so once both are empty
        // no thread can add to runs_, and the joins below need no lock.
        changed_.wait(lock, [this] { return active_ == 0 && queue_.empty(); });
    }
    for (const std::unique_ptr<Run>& run : runs_) {
        run->thread.join();
    }
}

// Takes mutex_ itself, so it must be called without it.
void HookRunner::join_finished() {
    std::vector<std::unique_ptr<Run>> finished;
    {
        const std::lock_guard lock(mutex_);
        for (auto each = runs_.begin(); each != runs_.end();) {
            if ((*each)->done) {
                finished.push_back(std::move(*each));
                each = runs_.erase(each);
            } else {
                ++each;
            }
        }
    }
    for (const std::unique_ptr<Run>& run : finished) {
        run->thread.join();
    }
}

void HookRunner::run(const std::string& alarm, std::string what, std::vector<HookVariable> variables) {
    join_finished();
    const std::lock_guard lock(mutex_);
    Slot& slot = slots_[alarm];
    Change change{std::move(what), std::move(variables)};
    if (!slot.running && !slot.queued && active_ < max_running_hooks) {
        start(alarm, std::move(change));
        return;
    }
    // With one run going, changes B and C leave C waiting and passed_over at 1.
    if (slot.waiting) {
        ++slot.passed_over;
    }
    slot.waiting = std::move(change);
    // A running alarm is not queued here: its own thread does that when it ends, which keeps it to
    // one run at a time.
    if (!slot.running && !slot.queued) {
        slot.queued = true;
        queue_.push_back(alarm);
    }
}

void HookRunner::start(const std::string& alarm, Change change) {
    Slot& slot = slots_[alarm];
    slot.running = true;
    ++active_;
    if (slot.passed_over > 0) {
        report_(option_ + " command for " + change.what + ": " + std::to_string(slot.passed_over) +
                (slot.passed_over == 1 ? " change" : " changes") + " of " + alarm +
                " came while its command ran before this one, and were passed over");
        slot.passed_over = 0;
    }
    auto run = std::make_unique<Run>();
    // Stays valid when runs_ grows or gives the Run up, as only the pointer to it moves.
    Run& started = *run;
    started.thread = std::thread([this, &started, alarm, change = std::move(change)] {
        const std::string outcome = run_hook_to_end(command_, change.variables, limit_, ending_);
        const std::lock_guard lock(mutex_);
        if (!outcome.empty()) {
            report_(option_ + " command for " + change.what + ": " + outcome);
        }
        Slot& slot = slots_[alarm];
        slot.running = false;
        --active_;
        if (slot.waiting) {
            slot.queued = true;
            // At the back, so a fast-changing alarm cannot keep the others from their turn.
            queue_.push_back(alarm);
        } else {
            // A slot with nothing to wait for holds no state: --on-recording's keys, a recording each,
            // would otherwise pile up over a long run.
            slots_.erase(alarm);
        }
        start_waiting();
        started.done = true;
        changed_.notify_all();
    });
    runs_.push_back(std::move(run));
}

void HookRunner::start_waiting() {
    while (active_ < max_running_hooks && !queue_.empty()) {
        const std::string alarm = queue_.front();
        queue_.pop_front();
        Slot& slot = slots_[alarm];
        slot.queued = false;
        // A queued alarm has a change waiting: both places that queue one make sure of it.
        Change change = std::move(*slot.waiting);
        slot.waiting.reset();
        start(alarm, std::move(change));
    }
}

// An alarm running with a change waiting counts as 2.
std::size_t HookRunner::running() {
    const std::lock_guard lock(mutex_);
    return active_ + static_cast<std::size_t>(std::count_if(
                         slots_.begin(), slots_.end(), [](const auto& slot) { return slot.second.waiting.has_value(); }));
}

std::string limit_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

} // namespace appa_log
