// --on-alarm's runner with real commands through /bin/sh: what reaches them, that the caller never
// waits for them, and that one still running after its limit is ended with all it started.
#include "hook.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using appa_log::HookRunner;
using appa_log::HookVariable;
using namespace std::chrono_literals;

// The report lines of a runner, from its threads.
class Reports {
  public:
    // The returned function keeps a pointer to this object, so a Reports must outlive the runner
    // that calls it. The tests declare it before the runner, which makes it the later of the two
    // to be destroyed.
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // Sorted, because runs end in no fixed order. Expected lists in the tests must therefore be
    // written in sorted order too. The result is a copy, so it can be read while more reports
    // arrive.
    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> sorted = lines_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A file that does not exist reads as an empty string, so callers can poll for one that a command
// has yet to write.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Running or stopped; not gone and not a zombie that waits for a parent to reap it.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The name in parentheses may itself hold spaces or a ')', so the last ')' is looked for; the
    // state letter stands two places after it. In "42 (sleep) S 1" the ')' is at 9 and the 'S' at
    // 11.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Hook, TheAlarmReachesTheCommandInItsEnvironmentOnlyAndUnchanged) {
    const cli::TempDir dir;
    // One of ours is replaced; the rest of the environment is passed on.
    setenv("APPA_ALARM", "stale", 1);
    setenv("APPA_HOOK_TEST_INHERITED", "kept", 1);
    // The value below names this file in several forms of shell syntax. It comes into being only
    // if a shell takes a piece of the value as code.
    const std::string ran = dir.path("ran");
    const std::vector<HookVariable> variables{
        {"APPA_ALARM", "hot"},
        {"APPA_ALARM_STATE", "raised"},
        {"APPA_ALARM_CONDITION", "T1 - T2 > 5 for 2m"},
        {"APPA_ALARM_VALUE", "it's \"12 V\" $(touch " + ran + ") `touch " + ran + "`; touch " + ran +
                                 " | & < > * ? ~ \\\nand a second line"},
        {"APPA_ALARM_TIME", "2026-03-01T14:05:09.042+01:00"},
    };
    Reports reports;
    {
        // The loop writes each variable to a file of its own name. printenv takes the value
        // straight from the environment and adds one newline, which the comparison below allows
        // for.
        HookRunner runner("for v in APPA_ALARM APPA_ALARM_STATE APPA_ALARM_CONDITION APPA_ALARM_VALUE "
                          "APPA_ALARM_TIME APPA_HOOK_TEST_INHERITED; do printenv \"$v\" > " +
                              dir.path("") + "\"$v\"; done",
                          reports.callback());
        // The block closes right after this call, and the checks below rely on the runner's end
        // having waited for the command.
        runner.run("hot", "hot raised", variables);
    }
    for (const HookVariable& variable : variables) {
        EXPECT_EQ(contents(dir.path(variable.name)), variable.value + "\n") << variable.name;
    }
    EXPECT_EQ(contents(dir.path("APPA_HOOK_TEST_INHERITED")), "kept\n");
    EXPECT_FALSE(exists(ran)) << "a part of a value was run";
    EXPECT_EQ(reports.lines(), std::vector<std::string>{});
    unsetenv("APPA_ALARM");
    unsetenv("APPA_HOOK_TEST_INHERITED");
}

TEST(Hook, RunReturnsAtOnceAndRunsGoSideBySide) {
    const cli::TempDir dir;
    Reports reports;
    {
        // Each run waits for a file that is made only once both have been started.
        HookRunner runner("while [ ! -e " + dir.path("go") + " ]; do sleep 0.05; done; touch " +
                              dir.path("") + "\"$APPA_ALARM\"",
                          reports.callback());
        runner.run("one", "one raised", {{"APPA_ALARM", "one"}});
        runner.run("two", "two raised", {{"APPA_ALARM", "two"}});
        // Neither command can have ended, since the file both wait for does not exist yet. Had
        // run() waited for its command, the second call would not have been reached while the
        // first was looping.
        EXPECT_EQ(runner.running(), 2u);
        // Must come before the block closes: it releases both loops, and the runner's end waits
        // for them.
        dir.file("go", "");
    }
    EXPECT_TRUE(exists(dir.path("one")));
    EXPECT_TRUE(exists(dir.path("two")));
    EXPECT_EQ(reports.lines(), std::vector<std::string>{});
}

TEST(Hook, OneStillRunningAfterItsLimitIsEndedWithAllItStarted) {
    struct Case {
        const char* what;
        std::string prelude;
    };
    // The second ignores SIGTERM, as does what it starts: it takes SIGKILL.
    for (const Case& c : {Case{"plain", ""}, Case{"deaf to SIGTERM", "trap '' TERM; "}}) {
        SCOPED_TRACE(c.what);
        const cli::TempDir dir;
        Reports reports;
        {
            // The shell writes its child's process number and its own, then waits for the child,
            // so the run outlasts the limit of 1 s. A signal ignored through trap '' stays ignored
            // in the programs the shell starts, which is how sleep becomes deaf as well.
            HookRunner runner(c.prelude + "sleep 1000 & echo $! > " + dir.path("child") + "; echo $$ > " +
                                  dir.path("shell") + "; wait",
                              reports.callback(), 1s);
            runner.run("hot", "hot raised", {});
        }
        EXPECT_EQ(reports.lines(), std::vector<std::string>{
                                       "--on-alarm command for hot raised: still running after 1 s: ended"});
        for (const char* name : {"shell", "child"}) {
            const pid_t pid = std::atoi(contents(dir.path(name)).c_str());
            // A file missing or empty gives 0, and no process has that number: alive() would say
            // false and the check below would pass without having tested anything.
            ASSERT_GT(pid, 1) << name;
            EXPECT_FALSE(alive(pid)) << name;
        }
    }
}

// Polls `done` for up to a minute, for what another thread or process does.
template <typename Done>
bool eventually(Done done) {
    // 3000 tries 20 ms apart make the minute; the call after the loop looks once more after the
    // last sleep.
    for (int i = 0; i < 3000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Counts newlines, so a line still without its end is not counted, and a missing file has 0 lines.
std::size_t lines_in(const std::string& path) {
    const std::string text = contents(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Hook, AnAlarmHasOneRunAtATimeAndItsNewestChangeRunsNext) {
    const cli::TempDir dir;
    Reports reports;
    {
        HookRunner runner("echo \"$APPA_ALARM_STATE\" >> " + dir.path("ran") + "; while [ ! -e " +
                              dir.path("go") + " ]; do sleep 0.05; done",
                          reports.callback());
        for (const char* state : {"raised", "cleared", "raised", "cleared"}) {
            // The first "raised" starts and stays in its loop. "cleared" waits, the second
            // "raised" takes its place, and the last "cleared" takes that one's: two changes are
            // passed over, as the report says.
            runner.run("hot", std::string("hot ") + state, {{"APPA_ALARM_STATE", state}});
        }
        runner.run("cold", "cold raised", {{"APPA_ALARM_STATE", "cold"}});
        // hot's first and cold's run; hot's newest waits.
        EXPECT_EQ(runner.running(), 3u);
        // Two lines mean that hot's first command and cold's are both past their echo. The waiting
        // change adds its line only after "go" exists.
        ASSERT_TRUE(eventually([&] { return lines_in(dir.path("ran")) == 2; }));
        dir.file("go", "");
    }
    const std::string ran = contents(dir.path("ran"));
    std::vector<std::string> order;
    // Each pass appends an empty string and reads into it. The read that fails at the end has
    // appended one too many, which pop_back() removes.
    for (std::istringstream lines(ran); std::getline(lines, order.emplace_back());) {
    }
    order.pop_back();
    // hot ran for its first change and then for its newest, after the first had ended.
    std::vector<std::string> hot;
    // cold runs beside hot, so its line may stand anywhere among hot's; only the order of hot's
    // own lines is fixed.
    std::copy_if(order.begin(), order.end(), std::back_inserter(hot), [](auto& s) { return s != "cold"; });
    EXPECT_EQ(hot, (std::vector<std::string>{"raised", "cleared"})) << ran;
    EXPECT_EQ(reports.lines(), std::vector<std::string>{"--on-alarm command for hot cleared: 2 changes of hot "
                                                        "came while its command ran before this one, and "
                                                        "were passed over"});
}

TEST(Hook, AllAlarmsTogetherRunAtMostTheBound) {
    const cli::TempDir dir;
    // Three more than may run at once, each under a name of its own, so that none replaces another
    // and only the bound holds them back.
    const std::size_t alarms = appa_log::max_running_hooks + 3;
    Reports reports;
    {
        HookRunner runner("echo \"$APPA_ALARM\" >> " + dir.path("started") + "; while [ ! -e " +
                              dir.path("go") + " ]; do sleep 0.05; done",
                          reports.callback());
        for (std::size_t i = 0; i < alarms; ++i) {
            runner.run("a" + std::to_string(i), "a" + std::to_string(i) + " raised",
                       {{"APPA_ALARM", "a" + std::to_string(i)}});
        }
        // running() counts the runs that wait for a place as well as those started.
        EXPECT_EQ(runner.running(), alarms);
        ASSERT_TRUE(eventually([&] { return lines_in(dir.path("started")) == appa_log::max_running_hooks; }));
        // Those over the bound have not started meanwhile; they do once the others end.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(lines_in(dir.path("started")), appa_log::max_running_hooks);
        dir.file("go", "");
    }
    EXPECT_EQ(lines_in(dir.path("started")), alarms);
    EXPECT_EQ(reports.lines(), std::vector<std::string>{});
}

// What a command leaves running in the background is the run's: ended when its time is up, or as soon
// as the runner ends (appa-log's end) once the command itself is done.
TEST(Hook, WhatACommandLeavesRunningIsEndedWithItsRun) {
    const cli::TempDir dir;
    // Without a wait the shell ends at once and leaves sleep behind, so the command is done while
    // its run is not.
    const std::string command = "sleep 1000 & echo $! > " + dir.path("child");
    const auto child = [&] { return static_cast<pid_t>(std::atoi(contents(dir.path("child")).c_str())); };
    {
        Reports reports;
        HookRunner runner(command, reports.callback(), 1s);
        runner.run("hot", "hot raised", {});
        // Polled while the runner still lives, so that it is the limit that ends the sleep and not
        // the runner's end.
        ASSERT_TRUE(eventually([&] { return !reports.lines().empty(); }));
        EXPECT_EQ(reports.lines(), std::vector<std::string>{"--on-alarm command for hot raised: what it started "
                                                            "in the background was still running after 1 s: "
                                                            "ended"});
        EXPECT_FALSE(alive(child()));
        EXPECT_EQ(runner.running(), 0u);
    }
    // The old process number must go, or the poll below would be content with it before the second
    // command has written its own.
    std::filesystem::remove(dir.path("child"));
    Reports reports;
    {
        HookRunner runner(command, reports.callback());
        runner.run("hot", "hot raised", {});
        ASSERT_TRUE(eventually([&] { return child() > 1; }));
        EXPECT_TRUE(alive(child()));
    }
    // Here the runner's end stopped the sleep, and that is not reported, unlike a limit that ran
    // out.
    EXPECT_FALSE(alive(child()));
    EXPECT_EQ(reports.lines(), std::vector<std::string>{});
}

TEST(Hook, WhatWentWrongIsReported) {
    Reports reports;
    {
        // The command text travels in a variable and eval runs it, so one runner can try several
        // commands. With eval, $$ is the shell itself, so the kill ends the command by a signal
        // rather than with an exit status.
        HookRunner runner("eval \"$APPA_HOOK_COMMAND\"", reports.callback());
        for (const char* command : {"true", "exit 3", "no-such-command-here", "kill -KILL $$"}) {
            runner.run(command, std::string("'") + command + "'", {{"APPA_HOOK_COMMAND", command}});
        }
    }
    // "true" leaves no line, as success is not reported. 127 is the shell's status for a command
    // it cannot find.
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{
                                   "--on-alarm command for 'exit 3': exited with 3",
                                   "--on-alarm command for 'kill -KILL $$': ended by signal 9 (Killed)",
                                   "--on-alarm command for 'no-such-command-here': exited with 127",
                               }));
}

TEST(Hook, ItsOutputGoesToStandardErrorAndNoOtherFileOfOursReachesIt) {
    const cli::TempDir dir;
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it on. It must be 3 or above,
    // as the numbers below are the standard streams, which the command has anyway.
    const int ours = open(dir.file("ours", "").c_str(), O_RDONLY);
    ASSERT_GE(ours, 3);
    const int saved_error = dup(STDERR_FILENO);
    const int captured = open(dir.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(captured, 0);
    // Text still buffered has to leave before the descriptor is switched, or it would land in the
    // captured file.
    fflush(stderr);
    dup2(captured, STDERR_FILENO);
    Reports reports;
    {
        // With nothing on its standard input, read fails and prints nothing. The closing true
        // gives status 0, so that failure does not become a report.
        HookRunner runner("echo out; echo err >&2; [ -e /proc/$$/fd/" + std::to_string(ours) +
                              " ] && echo 'our file is open'; read line && echo \"read $line\"; true",
                          reports.callback());
        runner.run("hot", "hot raised", {});
    }
    // Put back only once the runner has ended, so that all the command wrote is in the captured
    // file.
    dup2(saved_error, STDERR_FILENO);
    close(saved_error);
    close(captured);
    close(ours);
    EXPECT_EQ(contents(dir.path("stderr")), "out\nerr\n");
    EXPECT_EQ(reports.lines(), std::vector<std::string>{});
}

} // namespace
