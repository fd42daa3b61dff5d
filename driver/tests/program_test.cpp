// kelvanto.exe with our driver beside it and the simulated meter on COM5: what a user sees after
// picking the port with the keyboard.
#include "harness.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The value list's rows 1 to 12 for a record, in the window's order.
std::vector<std::wstring> Rows(const appa::ReadingRecord& r) {
    return {Wide(r.mode),
            Wide(r.unit),
            Wide(r.range),
            Wide(r.main_function),
            Wide(r.main_unit),
            std::to_wstring(r.main_exponent),
            std::to_wstring(r.main_value),
            Wide(r.sub_function),
            Wide(r.sub_unit),
            std::to_wstring(r.sub_exponent),
            std::to_wstring(r.sub_value),
            std::to_wstring(r.packet_count)};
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
        return packets > 0 && shown == Rows(harness::Expected(frame, std::uint32_t(packets)));
    };
    ASSERT_TRUE(support::WaitFor(showsTheReading, 10000)) << program.Status() << L" " << shown[0];
    support::SaveScreenshot(program.Window(), "driver-live-reading");

    // The readings keep coming: the packet count grows from tick to tick.
    int first = packets;
    ASSERT_TRUE(support::WaitFor([&] { return showsTheReading() && packets > first; }, 5000));
    EXPECT_EQ(program.Close(), 0u);
}

} // namespace
