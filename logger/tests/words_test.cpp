// The words appa-log puts together from what it knows: the silence hint along timelines of rounds, and
// the port list's lines.
#include "port_list.h"
#include "silence.h"

#include <gtest/gtest.h>

namespace appa_log {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::system_clock::time_point;

// A fixed instant, not the clock's now, so each round falls at the same time in every run.
const Time start = Time() + std::chrono::hours(1000);

// A round at `at` ms after the start; each meter's row has a reading where `heard` says so.
Round round_at(long at, const std::vector<bool>& heard) {
    Round round;
    round.time = start + milliseconds(at);
    for (bool reading : heard) {
        Row row;
        row.time = round.time;
        // A silent row always gets no_answer here; a test that needs another status overwrites it
        // in the finished round.
        row.status = reading ? Status::ok : Status::no_answer;
        if (reading) {
            // An empty emplace makes a default reading: only its presence matters to these tests,
            // not its values.
            row.reading.emplace();
        }
        round.rows.push_back(row);
    }
    return round;
}

// One SilenceHint lives through all the steps of a case, so each step's outcome rests on the
// rounds before it and the steps must stay in order of time.
TEST(SilenceHint, OnceEachStretchOfTenSecondsWithoutAReading) {
    struct Step {
        long at;
        std::vector<bool> heard;
        std::vector<std::string> hinted; // the ports named, in order
    };
    // The times sit on the edges of the 10 s. In the second case the reading at 500 ms restarts
    // the count, so 10499 is 9999 ms of silence and says nothing, while 10500 is the full 10 s. In
    // the last, COM3 was last heard at 10000 and is due at 20000; COM4, told at 10000, is not
    // named again.
    const struct {
        const char* what;
        std::vector<MeterSpec> meters;
        std::vector<Step> steps;
    } cases[] = {
        {"silent from the start",
         {{"m1", "COM3"}},
         {{1500, {false}, {}},
          {9500, {false}, {}},
          {10000, {false}, {"COM3"}},
          {10500, {false}, {}},
          {60000, {false}, {}}}},
        {"silent after a reading, counted from it",
         {{"m1", "COM3"}},
         {{500, {true}, {}}, {10000, {false}, {}}, {10499, {false}, {}}, {10500, {false}, {"COM3"}}}},
        {"a reading ends a stretch; the next is told again",
         {{"m1", "COM3"}},
         {{10000, {false}, {"COM3"}}, {12000, {true}, {}}, {21500, {false}, {}}, {22000, {false}, {"COM3"}}}},
        {"of two meters, the silent one, by its name",
         {{"V", "COM3"}, {"I", "COM4"}},
         {{5000, {true, false}, {}},
          {10000, {true, false}, {"COM4"}},
          {19999, {false, false}, {}},
          {20000, {false, false}, {"COM3"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SilenceHint hint(c.meters, start);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at);
            const std::string text = hint.after(round_at(step.at, step.heard));
            std::string expected;
            for (const std::string& port : step.hinted) {
                std::string name;
                for (const MeterSpec& meter : c.meters) {
                    // The meter's name is expected only where there are several meters to tell
                    // apart; with one, the port alone is named.
                    if (meter.port == port && c.meters.size() > 1) {
                        name = "meter " + meter.name + ": ";
                    }
                }
                expected += "appa-log: " + name + "no reading from " + port + " for 10 s: check";
            }
            std::string said;
            // Keeps each line of the hint up to and including "check" (the 9 is the length of " s:
            // check") and drops the advice after it, which the next test covers. The next line
            // starts one past the newline. The kept parts are joined without a separator, as in
            // the expected text.
            for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
                said += text.substr(at, text.find(" s: check", at) + 9 - at);
            }
            EXPECT_EQ(said, expected) << text;
        }
    }
}

// The advice follows what the rows of the silence say, so that a garbled line or a lost adapter is not
// taken for a meter switched off.
TEST(SilenceHint, AdviceFollowsTheStatus) {
    const struct {
        Status status;
        std::string told;
        std::string not_told;
    } cases[] = {
        {Status::no_answer, "for 10 s: check that the meter is switched on", "garbled"},
        {Status::bad_checksum, "for 10 s (bad checksum): answers come, garbled", "switched on"},
        {Status::cut_short, "for 10 s (cut short): answers come, garbled", "switched on"},
        {Status::port_lost, "for 10 s (port lost): COM3 is gone: check the USB adapter", "switched on"},
        {Status::unsupported_meter, "(unsupported meter): another APPA meter answers on COM3", "switched on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        SilenceHint hint({{"m1", "COM3"}}, start);
        Round round = round_at(10000, {false});
        // At 10000 ms the hint is due at the first round, so the status of this single row decides
        // the advice.
        round.rows[0].status = c.status;
        const std::string text = hint.after(round);
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
        EXPECT_EQ(text.find(c.not_told), std::string::npos) << text;
    }
}

TEST(PortTable, NamesInAColumnUsbMarkedAndNumbersToChooseBy) {
    const std::vector<PortInfo> ports = {
        {"COM3", "Prolific USB-to-Serial Comm Port", true},
        {"COM12", "", false},
        {"COM4", "", true},
        {"COM1", "Communications Port", false},
    };
    // Names are padded to the longest, COM12. COM1 keeps the blank USB column so that its
    // description lines up, while COM12, with nothing to follow, ends without trailing blanks. The
    // order is the one given.
    EXPECT_EQ(port_table(ports), "Serial ports (name one with --port):\n"
                                 "  COM3   USB  Prolific USB-to-Serial Comm Port\n"
                                 "  COM12\n"
                                 "  COM4   USB\n"
                                 "  COM1        Communications Port\n");
    // Ten ports bring the numbers to two digits, which shows that they are aligned to the right.
    std::vector<PortInfo> many(10, PortInfo{"COM7", "", false});
    const std::string numbered = port_table(many, true);
    // rfind from position 0 matches only at the very start, so this also pins the shorter heading
    // of the numbered form.
    EXPECT_EQ(numbered.rfind("Serial ports:\n   1  COM7\n   2  COM7\n", 0), 0u) << numbered;
    EXPECT_NE(numbered.find("\n  10  COM7\n"), std::string::npos) << numbered;
    EXPECT_EQ(port_table({}), "No serial ports found.\n");
}

} // namespace
} // namespace appa_log
