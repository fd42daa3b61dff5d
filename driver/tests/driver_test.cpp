// Our DURU109N.dll against the simulated 109N on pseudo-terminals that the Wine prefix names as COM
// ports: the open answers, the records, silence, faults on the line, a port that goes away, and closing.
#include "harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using appa::ReadingRecord;
using harness::Blank;
using harness::Driver;
using harness::Expected;
using harness::FetchUntil;
using harness::Meter;

namespace {

// Ports of the test prefix (ports.txt): 5 to 8 and 11 carry meters when a test starts one; 12 is
// registered with nothing behind it; 42 is not a port at all.
constexpr int MeterPort = 5;
constexpr int SilentPort = 6;
constexpr int BusyPort = 7;
constexpr int OtherGenerationPort = 8;
constexpr int HighPort = 11;
constexpr int EmptyPort = 12;
constexpr int MissingPort = 42;

bool IsLive(const ReadingRecord& record) {
    return !record.mode.empty() && record.mode != "No answer" && record.mode != "Port lost" &&
           record.mode != "Unsupported meter";
}

HANDLE OpenPortMyself(int port) {
    std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Windows lets one program at a time hold a serial port; Wine lets any number share it, so there the
// tests cannot see whether the driver holds a port.
bool PortsAreExclusive(int port) {
    HANDLE first = OpenPortMyself(port);
    if (first == INVALID_HANDLE_VALUE)
        return false;
    HANDLE second = OpenPortMyself(port);
    bool exclusive = second == INVALID_HANDLE_VALUE;
    if (!exclusive)
        CloseHandle(second);
    CloseHandle(first);
    return exclusive;
}

// A port the driver has let go of is one another program can open; a meter's port also takes settings.
bool PortIsFree(int port) {
    HANDLE handle = OpenPortMyself(port);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DCB settings{};
    settings.DCBlength = sizeof settings;
    bool usable = GetCommState(handle, &settings) != 0;
    CloseHandle(handle);
    return usable;
}

TEST(DriverBeforeAnyLink, GivesEmptyTextsAndZeros) {
    Driver driver;
    EXPECT_EQ(driver.Fetch(), ReadingRecord{});
    EXPECT_EQ(driver.Reinit(0, 0), 0);
    EXPECT_EQ(driver.Fetch(), ReadingRecord{});
}

struct OpenCase {
    const char* name;
    int port;
    std::optional<std::vector<std::string>> meter; // simulator options; none: nothing behind the port
    bool busy;                                     // another program holds the port
    int answer;
    // What the link shows once the meter had time to answer: a mode, or null for a live reading;
    // unused when the open fails.
    const char* mode;
};

// Every record from the open on: "No answer" until the first answer, then what the meter's answers
// make of it.
TEST(DriverOpen, AnswersWhetherThePortOpenedAndShowsWhatTheMeterAnswers) {
    const OpenCase cases[] = {
        {"a 109N", MeterPort, std::vector<std::string>{}, false, 1, nullptr},
        {"a 109N on COM11", HighPort, std::vector<std::string>{}, false, 1, nullptr},
        {"a meter switched off", SilentPort, std::vector<std::string>{"--silent-after", "0"}, false, 1,
         "No answer"},
        {"another program holds the port", BusyPort, std::vector<std::string>{}, true, 0, ""},
        {"a newer APPA meter", OtherGenerationPort, std::vector<std::string>{"--meter", "modern"}, false, 1,
         "Unsupported meter"},
        {"an older 10x meter", OtherGenerationPort, std::vector<std::string>{"--meter", "10x"}, false, 1,
         "Unsupported meter"},
        {"a registered port with no device", EmptyPort, std::nullopt, false, 0, ""},
        {"a port that does not exist", MissingPort, std::nullopt, false, 0, ""},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Meter> meter;
        if (c.meter)
            meter.emplace(c.port, *c.meter);
        if (c.busy && !PortsAreExclusive(c.port)) {
            std::printf("%s: not checked, this system shares serial ports between programs\n", c.name);
            continue;
        }
        HANDLE holder = c.busy ? OpenPortMyself(c.port) : INVALID_HANDLE_VALUE;
        if (c.busy) {
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        Driver driver;
        ULONGLONG started = GetTickCount64();
        EXPECT_EQ(driver.Open(c.port), c.answer);
        std::printf("%s: reinit answered %d after %llu ms\n", c.name, c.answer, GetTickCount64() - started);
        if (c.answer == 0) {
            EXPECT_EQ(driver.Fetch(), ReadingRecord{}) << "nothing is shown for a port that did not open";
        } else {
            // The open does not wait for the meter: up to its first answer every record is the silence.
            bool silent = c.mode != nullptr && std::string(c.mode) == "No answer";
            ReadingRecord last;
            bool answered = FetchUntil(
                driver,
                [](const ReadingRecord& r) {
                    if (r.packet_count == 0) {
                        EXPECT_EQ(r, Blank("No answer", 0)) << "before the first answer";
                    }
                    return r.packet_count > 0;
                },
                silent ? 3000 : 10000, &last);
            EXPECT_EQ(answered, !silent) << harness::Describe(last);
            if (c.mode == nullptr)
                EXPECT_TRUE(IsLive(last)) << harness::Describe(last);
            else
                EXPECT_EQ(last, Blank(c.mode, last.packet_count));
        }
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);

        // Every way of closing answers 0 and lets the port go.
        EXPECT_EQ(driver.Reinit(0, 0), 0);
        EXPECT_EQ(driver.Fetch(), ReadingRecord{});
        if (meter) {
            int heard = meter->Requests();
            Sleep(1200);
            EXPECT_EQ(meter->Requests(), heard) << "nothing asks the meter after the close";
            EXPECT_TRUE(PortIsFree(c.port));
        }
    }
}

TEST(DriverOpen, EveryWayOfClosingAnswersZeroAndReleasesThePort) {
    Meter meter(MeterPort);
    bool exclusive = PortsAreExclusive(MeterPort);
    Driver driver;
    const std::pair<std::int32_t, std::int32_t> closes[] = {{0, 1}, {MeterPort, 0}, {0, 0}, {-1, 1}};
    for (auto [port, open] : closes) {
        SCOPED_TRACE("reinit(" + std::to_string(port) + ", " + std::to_string(open) + ")");
        ASSERT_EQ(driver.Open(MeterPort), 1);
        if (exclusive) {
            EXPECT_FALSE(PortIsFree(MeterPort)) << "the driver holds the port while the link is open";
        }
        EXPECT_EQ(driver.Reinit(port, open), 0);
        int heard = meter.Requests();
        EXPECT_TRUE(PortIsFree(MeterPort));
        EXPECT_EQ(driver.Fetch(), ReadingRecord{});
        Sleep(700);
        EXPECT_EQ(meter.Requests(), heard) << "the reader thread has stopped";
    }
}

TEST(DriverOpen, ReopeningTheSamePortStartsTheCountAfresh) {
    Meter meter(MeterPort);
    Driver driver;
    ASSERT_EQ(driver.Open(MeterPort), 1);
    ASSERT_TRUE(FetchUntil(
        driver, [](const ReadingRecord& r) { return r.packet_count >= 3; }, 10000));
    ASSERT_EQ(driver.Open(MeterPort), 1);
    // The meter answers 0.1 s after a request and is asked every 0.5 s: one answer at most so far.
    EXPECT_LE(driver.Fetch().packet_count, 1u);
}

// The meter is switched on 3 s after the open: the link is open all along, silent at first, and the
// first answer is shown as soon as it has come.
TEST(DriverOpen, FindsAMeterSwitchedOnAfterThePortOpened) {
    Meter meter(MeterPort, {"--switch-on-after", "3"});
    Driver driver;
    ASSERT_EQ(driver.Open(MeterPort), 1);
    ULONGLONG opened = GetTickCount64();
    ReadingRecord record;
    ASSERT_TRUE(FetchUntil(
        driver,
        [](const ReadingRecord& r) {
            if (!IsLive(r)) {
                EXPECT_EQ(r, Blank("No answer", 0)) << "silent until switched on";
            }
            return IsLive(r);
        },
        15000, &record));
    std::printf("live %llu ms after the open (switched on after 3000 ms)\n", GetTickCount64() - opened);
    EXPECT_EQ(record.packet_count, 1u) << "the first answer, shown as soon as it came";
    EXPECT_GE(meter.Requests(), 3) << "asked again and again while it was off";
}

// One answer a poll, from a source that cycles through distinct readings: every record shown is the
// twelve-value form of an answer the meter sent, with its packet count, and every reading comes by.
TEST(DriverRecords, EqualTheTwelveValueFormsOfTheMetersAnswers) {
    struct Source {
        const char* name;
        std::vector<std::string> options;
        std::size_t readings;
    };
    const std::string examples = SIMULATOR_EXAMPLES;
    const Source sources[] = {
        {"the real captures",
         {"--frames", examples + "/captured.txt"},
         harness::ReadFrames(examples + "/captured.txt").size()},
        {"a script of every function", {"--script", examples + "/every-function.txt"}, 24},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        std::vector<std::string> options = source.options;
        options.insert(options.end(), {"--delay", "20"});
        Meter meter(MeterPort, options);
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);

        std::vector<ReadingRecord> shown;
        std::uint32_t wanted = std::uint32_t(source.readings + 2);
        ASSERT_TRUE(FetchUntil(
            driver,
            [&](const ReadingRecord& r) {
                // Before the first answer there is no reading to compare.
                if (r.packet_count == 0)
                    return false;
                if (shown.empty() || r.packet_count != shown.back().packet_count)
                    shown.push_back(r);
                return r.packet_count >= wanted;
            },
            60000));
        driver.Reinit(0, 0);

        std::vector<harness::SentAnswer> sent = meter.Answers();
        std::set<std::string> distinct;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const ReadingRecord& r = shown[i];
            if (i > 0) {
                EXPECT_GT(r.packet_count, shown[i - 1].packet_count) << "the packet count only grows";
            }
            bool known = false;
            for (const harness::SentAnswer& answer : sent)
                known = known || r == Expected(answer.frame, r.packet_count);
            EXPECT_TRUE(known) << "not one of the answers: " << harness::Describe(r);
            ReadingRecord withoutCount = r;
            withoutCount.packet_count = 0;
            distinct.insert(harness::Describe(withoutCount));
        }
        EXPECT_EQ(distinct.size(), source.readings);
    }
}

TEST(DriverRecords, TextsStayValidUntilTheNextCall) {
    Meter meter(MeterPort);
    Driver driver;
    ASSERT_EQ(driver.Open(MeterPort), 1);
    ASSERT_TRUE(FetchUntil(driver, IsLive, 10000));
    char* texts[7] = {};
    std::int32_t values[3] = {};
    std::uint8_t exponents[2] = {};
    driver.RawGetdata()(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5], &texts[6],
                        &values[0], &values[1], &exponents[0], &exponents[1], &values[2]);
    std::string mode = texts[0];
    // The reader thread goes on polling meanwhile; what was handed out must not change under the caller.
    Sleep(1200);
    EXPECT_EQ(std::string(texts[0]), mode);
    for (char* text : texts)
        EXPECT_NE(text, nullptr);
}

// The meter stops answering 3 s after it starts and answers again 4 s later.
TEST(DriverSilence, ShowsNoAnswerWhileTheMeterIsSilentAndLiveValuesOnceItAnswersAgain) {
    Meter meter(MeterPort, {"--silent-after", "3", "--silent-for", "4"});
    Driver driver;
    ASSERT_EQ(driver.Open(MeterPort), 1);
    ReadingRecord record;
    ASSERT_TRUE(FetchUntil(driver, IsLive, 3000, &record)) << harness::Describe(record);
    ASSERT_TRUE(FetchUntil(
        driver, [](const ReadingRecord& r) { return r.mode == "No answer"; }, 10000, &record));
    double silentShown = double(GetTickCount64() - meter.StartedAt()) / 1000.0;
    std::uint32_t kept = record.packet_count;
    EXPECT_GT(kept, 1u);
    EXPECT_EQ(record, Blank("No answer", kept)) << "the other texts empty, the numbers 0, the count kept";

    ASSERT_TRUE(FetchUntil(driver, IsLive, 15000, &record));
    double liveShown = double(GetTickCount64() - meter.StartedAt()) / 1000.0;
    EXPECT_GT(record.packet_count, kept) << "the count goes on from where it was";
    // The simulator's clock starts a little after StartedAt, so these are upper bounds.
    std::printf("\"No answer\" %.2f s after the meter fell silent, live again %.2f s after it answered again "
                "(goal: 2 s each)\n",
                silentShown - 3, liveShown - 7);
}

// Faults on the line never show as a reading: every record is the one reading the meter sends, or
// "No answer"; the count only counts valid answers.
TEST(DriverFaults, NeverShowAsAReading) {
    auto frame = harness::ReadFrames(harness::CapturedFramesPath()).at(1);
    harness::FramesFile frames("fault-frames.txt", {frame});
    const std::pair<const char*, std::vector<std::string>> faults[] = {
        {"every second answer with a wrong checksum", {"--bad-checksum", "2"}},
        {"every second answer cut short", {"--truncate", "2", "--truncate-to", "12"}},
        {"garbage before every answer", {"--garbage", "1"}},
        {"every third answer too late for its request", {"--slow", "3", "--slow-delay", "1200"}},
        {"answers with bytes dribbling in", {"--byte-gap", "15"}},
    };
    for (const auto& [name, options] : faults) {
        SCOPED_TRACE(name);
        std::vector<std::string> all{"--frames", frames.Path()};
        all.insert(all.end(), options.begin(), options.end());
        Meter meter(MeterPort, all);
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);
        std::uint32_t readings = 0;
        FetchUntil(
            driver,
            [&](const ReadingRecord& r) {
                if (r.mode == "No answer")
                    EXPECT_EQ(r, Blank("No answer", r.packet_count));
                else
                    EXPECT_EQ(r, Expected(frame, r.packet_count));
                readings = r.packet_count;
                return false;
            },
            4000);
        EXPECT_GE(readings, 2u) << "good answers still come through";
    }
}

// Two faults that once cost good answers: a false start before the answer held it back past the poll's
// time-out, so the open failed and every poll counted as silent; and a broken-off answer with the start
// of the next passed the 8-bit sum by chance, showing 12297 counts of Ohm with a content nobody sends.
TEST(DriverFaults, AnAnswerBehindAFalseStartOrABrokenOffAnswerComesThrough) {
    const auto captures = harness::ReadFrames(harness::CapturedFramesPath());
    const std::vector<std::uint8_t> dc = captures.at(0), ohm = captures.at(6);
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"55 55 55 00 40 before every answer", {dc}, {"--stall", "1"}},
        {"every second answer after the first 12 bytes of 122.97 Ohm",
         {ohm, dc},
         {"--restart", "2", "--restart-after", "12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::FramesFile frames("fault-answers.txt", c.frames);
        std::vector<std::string> options{"--frames", frames.Path()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Meter meter(MeterPort, options);
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);
        std::set<std::string> shown;
        ReadingRecord last;
        FetchUntil(
            driver,
            [&](const ReadingRecord& r) {
                bool known = r == Blank("No answer", r.packet_count);
                for (const auto& frame : c.frames) {
                    if (r == Expected(frame, r.packet_count)) {
                        known = true;
                        shown.insert(r.mode);
                    }
                }
                EXPECT_TRUE(known) << harness::Describe(r);
                return false;
            },
            4000, &last);
        EXPECT_GE(last.packet_count, 5u) << "every poll's answer counts";
        EXPECT_EQ(shown.size(), c.frames.size()) << "every reading the meter sends comes by";
    }
}

// The port opens, so the link does; but nothing the meter sends counts as an answer.
TEST(DriverFaults, OnlyBadAnswersShowNoAnswerAndCountNothing) {
    const std::vector<std::string> faults[] = {{"--bad-checksum", "1"}, {"--truncate", "1"}};
    for (const auto& options : faults) {
        SCOPED_TRACE(options[0]);
        Meter meter(MeterPort, options);
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);
        FetchUntil(
            driver,
            [](const ReadingRecord& r) {
                EXPECT_EQ(r, Blank("No answer", 0));
                return false;
            },
            2500);
        EXPECT_GE(meter.Requests(), 2) << "asked again after the open";
    }
}

// The cable's adapter pulled out and put back: the simulator ends, which takes its terminal away, and
// starts again on the same link.
TEST(DriverPortLost, ShowsPortLostAndResumesWhenThePortIsBack) {
    Meter meter(MeterPort);
    Driver driver;
    ASSERT_EQ(driver.Open(MeterPort), 1);
    ReadingRecord record;
    ASSERT_TRUE(FetchUntil(
        driver, [](const ReadingRecord& r) { return r.packet_count >= 2; }, 10000, &record));
    meter.Stop();
    ULONGLONG lost = GetTickCount64();
    ASSERT_TRUE(FetchUntil(
        driver, [](const ReadingRecord& r) { return r.mode == "Port lost"; }, 10000, &record))
        << harness::Describe(record);
    std::printf("\"Port lost\" %llu ms after the port went away\n", GetTickCount64() - lost);
    std::uint32_t kept = record.packet_count;
    EXPECT_EQ(record, Blank("Port lost", kept));
    meter.Start();
    ULONGLONG back = GetTickCount64();
    ASSERT_TRUE(FetchUntil(driver, IsLive, 15000, &record)) << harness::Describe(record);
    std::printf("live again %llu ms after the port came back\n", GetTickCount64() - back);
    EXPECT_GT(record.packet_count, kept);
}

// The meter answers every other request only after 1.5 s, so most closes meet a request in flight.
TEST(DriverClose, WhileAPollIsInFlightJoinsTheReaderAndFreesThePort) {
    Meter meter(MeterPort, {"--slow", "2", "--slow-delay", "1500"});
    const DWORD waits[] = {0, 100, 550, 700, 900, 1300};
    for (DWORD wait : waits) {
        SCOPED_TRACE("closed " + std::to_string(wait) + " ms after the open");
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);
        Sleep(wait);
        ULONGLONG started = GetTickCount64();
        EXPECT_EQ(driver.Reinit(0, 0), 0);
        std::printf("close after %4lu ms took %llu ms\n", wait, GetTickCount64() - started);
        int heard = meter.Requests();
        EXPECT_TRUE(PortIsFree(MeterPort));
        // Unloaded right after: a reader thread still running would now run freed code.
        driver.Unload();
        Sleep(600);
        EXPECT_EQ(meter.Requests(), heard) << "nothing asks the meter after the close";
    }
}

TEST(DriverClose, UnloadingWithoutClosingDoesNotPullTheCodeFromUnderTheReader) {
    Meter meter(MeterPort);
    {
        Driver driver;
        ASSERT_EQ(driver.Open(MeterPort), 1);
        driver.Unload();
    }
    // The reader thread keeps the library until the process ends; polling goes on safely.
    Sleep(1500);
    SUCCEED();
}

} // namespace
