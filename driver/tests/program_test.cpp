// kelvanto.exe with our driver beside it and the simulated meter on COM5: what a user sees after
// picking the port with the keyboard.
#include "Unit1.h"
#include "harness.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

// The driver's record as the program holds it, for the program's own rows.
ReadingRecord AsProgramRecord(const appa::ReadingRecord& r) {
    return {r.mode,
            r.unit,
            r.range,
            r.main_function,
            r.main_unit,
            r.sub_function,
            r.sub_unit,
            r.main_value,
            r.sub_value,
            std::uint8_t(r.main_exponent),
            std::uint8_t(r.sub_exponent),
            std::int32_t(r.packet_count)};
}

// Ports of the test prefix (ports.txt) for the window's own tests.
constexpr int SwitchedOnLaterPort = 9;
constexpr int MissingPort = 10; // registered, with nothing behind it
// The port list's Down arrow picks the missing port after the meter's.
static_assert(MissingPort == SwitchedOnLaterPort + 1);

std::wstring PortName(int port) {
    return L"COM" + std::to_wstring(port);
}

// The status and the values of one tick: read until a tick did not fall between the reads.
std::pair<std::wstring, std::vector<std::wstring>> Snapshot(const support::ProgramWindow& program) {
    std::vector<std::wstring> values = program.Values();
    for (;;) {
        std::wstring status = program.Status();
        std::vector<std::wstring> again = program.Values();
        if (again == values)
            return {status, values};
        values = std::move(again);
    }
}

TEST(DriverInTheProgram, APortPickedWithTheKeyboardShowsTheMetersReadings) {
    auto frame = harness::ReadFrames(harness::CapturedFramesPath()).at(1);
    harness::FramesFile frames("program-frames.txt", {frame});
    harness::Meter meter(5, {"--frames", frames.Path()});
    support::ProgramWindow program(harness::DriverPath());
    program.Type(L"COM5");

    std::vector<std::wstring> shown;
    int packets = 0;
    auto showsTheReading = [&] {
        shown = program.Values();
        if (program.Status() != L"connected!" || shown.size() != 12)
            return false;
        packets = _wtoi(shown[11].c_str());
        return packets > 0 &&
               shown == RowTexts(AsProgramRecord(harness::Expected(frame, std::uint32_t(packets))));
    };
    ASSERT_TRUE(support::WaitFor(showsTheReading, 10000)) << program.Status() << L" " << shown[0];
    support::SaveScreenshot(program.Window(), "driver-live-reading");

    // The readings keep coming: the packet count grows from tick to tick.
    int first = packets;
    ASSERT_TRUE(support::WaitFor([&] { return showsTheReading() && packets > first; }, 5000));
    EXPECT_EQ(program.Close(), 0u);
}

// The user picks the port while the meter is still off and switches it on 3 s later: the window says
// "connected!" with "No answer" in the mode row, then shows the readings by itself. Picking the next
// entry, a port with no device, drops the link at the next tick.
TEST(DriverInTheProgram, FindsAMeterSwitchedOnAfterThePortWasPicked) {
    auto frame = harness::ReadFrames(harness::CapturedFramesPath()).at(1);
    harness::FramesFile frames("program-switched-on-frames.txt", {frame});
    harness::Meter meter(SwitchedOnLaterPort, {"--frames", frames.Path(), "--switch-on-after", "3"});
    support::ProgramWindow program(harness::DriverPath());
    program.Type(PortName(SwitchedOnLaterPort));

    const std::vector<std::wstring> silence = RowTexts(AsProgramRecord(harness::Blank("No answer", 0)));
    const std::vector<std::wstring> blank(12);
    using Shown = std::pair<std::wstring, std::vector<std::wstring>>; // status, values
    const Shown silent{L"connected!", silence};
    // Every state the window shows from the pick on, in order, each once.
    std::vector<Shown> seen;
    int packets = 0;
    auto look = [&] {
        Shown now = Snapshot(program);
        if (seen.empty() || now != seen.back())
            seen.push_back(now);
        packets = now.second.size() == 12 ? _wtoi(now.second[11].c_str()) : 0;
        return now.first == L"connected!" && packets > 0 &&
               now.second == RowTexts(AsProgramRecord(harness::Expected(frame, std::uint32_t(packets))));
    };
    bool silenceShot = false;
    ASSERT_TRUE(support::WaitFor(
        [&] {
            bool live = look();
            if (!silenceShot && seen.back() == silent) {
                support::SaveScreenshot(program.Window(), "driver-switched-on-later-no-answer");
                silenceShot = true;
            }
            return live;
        },
        20000))
        << seen.back().first << L" " << seen.back().second[0];
    double shownAt = double(GetTickCount64() - meter.StartedAt()) / 1000.0;
    support::SaveScreenshot(program.Window(), "driver-switched-on-later-reading");

    // Before the reading: the start's "not connected...", then the open link with the meter silent.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], silent) << "the reading follows the silence";
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        if (seen[i].first == L"connected!")
            EXPECT_EQ(seen[i], silent) << "state " << i << ": only the silence before the first answer";
        else
            EXPECT_TRUE(i == 0 && seen[i] == Shown(L"not connected...", blank)) << "state " << i;
    }
    std::vector<harness::SentAnswer> answers = meter.Answers();
    ASSERT_FALSE(answers.empty());
    // The simulator's clock starts a little after StartedAt: an upper bound.
    std::printf("the meter's first answer shown %.2f s after it was sent, at packet %d (goal: 2 s)\n",
                shownAt - answers.front().sent, packets);

    program.Press(VK_DOWN);
    ASSERT_TRUE(support::WaitFor([&] { return program.Status() == L"not connected..."; }, 10000));
    EXPECT_EQ(program.Values(), blank);
    support::SaveScreenshot(program.Window(), "driver-missing-port");
    EXPECT_EQ(program.Close(), 0u);
}

} // namespace
