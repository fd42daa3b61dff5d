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

} // namespace
