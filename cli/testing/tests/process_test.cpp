#include "process.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>

namespace test {
namespace {

// Alive, and not only a zombie left for whoever adopted it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ctest kills a test that runs past its time-out with SIGKILL: no destructor ends what it started, and an
// appa-log or a meter left running would hold its port and its files into the tests after it.
TEST(Process, WhatATestStartedEndsWhenTheTestIsKilled) {
    Process killed(KILLED_TEST, {});
    pid_t started = 0;
    ASSERT_TRUE(within(10s, [&] {
        const std::string out = killed.out();
        if (out.find('\n') == std::string::npos) {
            return false;
        }
        started = static_cast<pid_t>(std::stol(out));
        return true;
    })) << killed.err();
    ASSERT_TRUE(running(started));
    killed.signal(SIGKILL);
    killed.wait();
    const bool ended = within(10s, [&] { return !running(started); });
    if (!ended) {
        kill(started, SIGKILL);
    }
    EXPECT_TRUE(ended) << "the program the killed test started, process " << started << ", went on running";
}

} // namespace
} // namespace test
