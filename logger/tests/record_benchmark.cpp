// A weekend on the bench in a minute: 72 hours of rounds at 0.5 s from four meters, with three dips, on
// a clock that libfaketime runs thousands of times faster. Two runs side by side on the same machine, one
// logging every round and one with --record-when: the size of the file of recordings against the file
// of every round, and the processor time each run took a round. Prints figures; it never fails on speed.
#include "harness.h"
#include "paced_meter.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* faketime = "/usr/bin/faketime";
constexpr const char* time_command = "/usr/bin/time";
constexpr int speed = 4000;              // faked seconds a second
constexpr long weekend_s = 72 * 60 * 60; // faked
constexpr std::size_t meters = 4;
// Faked times of the dips of the first meter, and how long each lasts.
constexpr long dips_at_s[] = {12 * 3600, 36 * 3600, 60 * 3600};
constexpr long dip_s = 120; // long enough to span rounds on the fast clock, where a round takes seconds of it

// Four meters that answer at once, the first one dipping at the faked times above; the faked time is
// the real time since `start` at the run's speed, as the processes under faketime see it.
class Bench {
  public:
    explicit Bench(Clock::time_point start) : start_(start) {
        for (std::size_t i = 0; i < meters; ++i) {
            meters_.push_back(std::make_unique<PacedMeter>());
        }
        for (std::size_t i = 0; i < meters; ++i) {
            players_.emplace_back([this, i] { play(i); });
        }
    }
    ~Bench() {
        done_ = true;
        for (std::thread& player : players_) {
            player.join();
        }
    }
    std::vector<std::string> ports() const {
        std::vector<std::string> args;
        for (std::size_t i = 0; i < meters; ++i) {
            args.insert(args.end(), {"--port", "m" + std::to_string(i + 1) + "=" + meters_[i]->name()});
        }
        return args;
    }

  private:
    void play(std::size_t i) {
        appa::Reading normal{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
        appa::Reading dipped = normal;
        dipped.main.count = 11000;
        const auto normal_frame = appa::encode(normal);
        const auto dipped_frame = appa::encode(dipped);
        while (!done_) {
            if (!meters_[i]->read_request(Clock::now() + 100ms)) {
                continue;
            }
            const double faked = std::chrono::duration<double>(Clock::now() - start_).count() * speed;
            bool dip = false;
            for (long at : dips_at_s) {
                dip = dip || (i == 0 && faked >= double(at) && faked < double(at + dip_s));
            }
            meters_[i]->send_at_once(dip ? dipped_frame : normal_frame);
        }
    }

    Clock::time_point start_;
    std::vector<std::unique_ptr<PacedMeter>> meters_;
    std::atomic<bool> done_{false};
    std::vector<std::thread> players_;
};

struct FakedRun {
    std::string csv, cpu;
    std::unique_ptr<Process> process;
};

// appa-log on the faked clock, with its processor time (user and system seconds) into `cpu`.
FakedRun start(const TempDir& dir, const std::string& name, std::vector<std::string> args,
               long faked_seconds = weekend_s) {
    FakedRun run{dir.path(name + ".csv"), dir.path(name + ".cpu"), nullptr};
    std::vector<std::string> command = {"-f", "%U %S", "-o", run.cpu, faketime, "-f",
                                        "+0 x" + std::to_string(speed), APPA_LOG};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"--csv", run.csv, "--duration", std::to_string(faked_seconds)});
    run.process = std::make_unique<Process>(time_command, command);
    return run;
}

double cpu_seconds(const std::string& path) {
    std::istringstream in(read_file(path));
    double user = 0, system = 0;
    in >> user >> system;
    return user + system;
}

// The rounds a run made: a line each on its standard output, after its time.
std::size_t rounds_made(const std::string& out) {
    std::size_t rounds = 0;
    for (const std::string& line : lines(out)) {
        rounds += line.size() > 29 && line[4] == '-' && line[10] == 'T' ? 1 : 0;
    }
    return rounds;
}

TEST(RecordBenchmark, AWeekendOfFourMetersWithThreeDips) {
    if (!std::filesystem::exists(faketime) || !std::filesystem::exists(time_command)) {
        GTEST_SKIP() << "needs faketime and time (Debian's faketime and time)";
    }
    // libfaketime's clock reaches only programs of this machine's own kind: appa-log run through an
    // emulator keeps the real clock, and its weekend would take a weekend.
    if (std::getenv("KELVANTO_EMULATED") != nullptr) {
        GTEST_SKIP() << "appa-log runs through an emulator here (" << std::getenv("KELVANTO_EMULATED")
                     << "), which libfaketime's clock does not reach";
    }
    TempDir dir;
    const Clock::time_point launch = Clock::now();
    Bench plain_bench(launch), recorded_bench(launch);
    FakedRun plain = start(dir, "every-round", plain_bench.ports());
    std::vector<std::string> args = recorded_bench.ports();
    args.insert(args.end(), {"--record-when", "m1 < 1.2", "--before", "30s", "--after", "30s"});
    FakedRun recorded = start(dir, "recorded", args);
    // One deadline for both, which run side by side.
    const auto deadline = Clock::now() + std::chrono::milliseconds(weekend_s * 1000 / speed) + 60s;
    const auto left = [&] {
        return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    const int plain_status = plain.process->wait(left());
    const int recorded_status = recorded.process->wait(left());
    if (plain_status == -1 || recorded_status == -1) {
        // The system's timed waits on a condition are not faked by libfaketime: a wait that no other
        // thread ends runs on the real clock, and a faked weekend can outlast its deadline. Its
        // figures would be the machine's, not appa-log's; the processes under time and faketime go
        // with their folder's name, which their command lines hold.
        ::test::run_shell("pkill -KILL -f '" + dir.path("") + "'", 10s);
        std::printf("benchmark appa-log recorder: the faked weekend did not end by its deadline here; no figures\n");
        GTEST_SKIP() << "the faked weekend did not end by its deadline";
    }
    ASSERT_EQ(plain_status, 0) << plain.process->err();
    ASSERT_EQ(recorded_status, 0) << recorded.process->err();

    const std::size_t plain_rounds = rounds_made(plain.process->out());
    const std::size_t recorded_rounds = rounds_made(recorded.process->out());
    const double plain_bytes = double(std::filesystem::file_size(plain.csv));
    const double recorded_bytes = double(std::filesystem::file_size(recorded.csv));
    const std::size_t rows = csv_rows(recorded.csv).size();
    const std::string err = recorded.process->err();
    std::size_t recordings = 0;
    for (std::size_t at = 0; (at = err.find(" ended: ", at)) != std::string::npos; ++at) {
        ++recordings;
    }
    EXPECT_EQ(recordings, std::size(dips_at_s)) << err;
    ASSERT_GT(plain_rounds, 0u);
    ASSERT_GT(recorded_rounds, 0u);

    std::printf("benchmark appa-log recorder: 72 h at 0.5 s on a clock %d times as fast, %zu meters, 3 dips "
                "of %ld s: rounds made %zu (every round logged) and %zu (recorded), of %ld at the interval\n",
                speed, meters, dip_s, plain_rounds, recorded_rounds, weekend_s * 2);
    std::printf("benchmark appa-log recorder: %zu recordings, %zu rows, %.0f bytes against %.0f bytes of every "
                "round: %.3f %% (goal under 1 %%)\n",
                recordings, rows, recorded_bytes, plain_bytes, 100 * recorded_bytes / plain_bytes);
    const double plain_us = 1e6 * cpu_seconds(plain.cpu) / double(plain_rounds);
    const double recorded_us = 1e6 * cpu_seconds(recorded.cpu) / double(recorded_rounds);
    std::printf("benchmark appa-log recorder: processor time a round %.1f us recording, %.1f us logging every "
                "round: recorded / every round = %.3f (goal at most 1.05)\n",
                recorded_us, plain_us, recorded_us / plain_us);
}

} // namespace
} // namespace appa_log::test
