#include "hook.h"

#include <algorithm>

namespace appa_log {

HookRunner::HookRunner(std::string command, std::function<void(const std::string&)> report,
                       std::chrono::milliseconds limit, std::string option)
    : command_(std::move(command)), option_(std::move(option)), report_(std::move(report)), limit_(limit) {
}

HookRunner::~HookRunner() {
    for (const std::unique_ptr<Run>& run : runs_) {
        run->thread.join();
    }
}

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

void HookRunner::run(std::string what, std::vector<HookVariable> variables) {
    join_finished();
    auto run = std::make_unique<Run>();
    Run& started = *run;
    const std::lock_guard lock(mutex_);
    started.thread = std::thread([this, &started, what = std::move(what), variables = std::move(variables)] {
        const std::string outcome = run_hook_to_end(command_, variables, limit_);
        const std::lock_guard done(mutex_);
        if (!outcome.empty()) {
            report_(option_ + " command for " + what + ": " + outcome);
        }
        started.done = true;
    });
    runs_.push_back(std::move(run));
}

std::size_t HookRunner::running() {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        runs_.begin(), runs_.end(), [](const std::unique_ptr<Run>& run) { return !run->done; }));
}

std::string limit_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

} // namespace appa_log
