// kelvanto.exe as a process with the test driver library beside it: the port a user picks, what each
// tick shows, and how faults inside the driver are met.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using support::DriverControl;
using support::ProgramWindow;
using testdriver::Call;
using testdriver::CallKind;

namespace {

// Twelve empty rows, the list as it looks with no reading. Comparing with it checks the number of
// rows as well.
const std::vector<std::wstring> Blank(12, L"");

// Reduces the call log to the port openings, in the order they were made. The Getdata entries drop
// out, so the result does not depend on how many ticks have passed.
std::vector<Call> Reinits(const DriverControl& control) {
    std::vector<Call> calls = control.Calls(), reinits;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(reinits),
                 [](const Call& c) { return c.kind == CallKind::Reinit; });
    return reinits;
}

// Counts the fetches logged so far. The number grows with every fetching tick, so the tests
// compare two counts or look for zero instead of expecting an exact total.
int GetdataCalls(const DriverControl& control) {
    std::vector<Call> calls = control.Calls();
    return int(
        std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.kind == CallKind::Getdata; }));
}

// Joins the rows with a bar after each one for failure messages, so empty rows stay visible: "DC
// V", "" and "4" give "DC V||4|". Each character is cut to one byte, which is enough for the ASCII
// texts used here.
std::string Narrow(const std::vector<std::wstring>& values) {
    std::string text;
    for (const std::wstring& value : values)
        text += std::string(value.begin(), value.end()) + "|";
    return text;
}

// Polls until status and rows match in the same look, or the time runs out. A record changed
// between two ticks appears only at a later one, so a single immediate comparison would be too
// early.
bool Shows(const ProgramWindow& program, const std::wstring& status, const std::vector<std::wstring>& values,
           DWORD milliseconds = 5000) {
    return support::WaitFor([&] { return program.Status() == status && program.Values() == values; },
                            milliseconds);
}

// Fills the record the test driver hands out. The texts must number at least seven; a null entry
// sets the null flag for its place. The flags are only ever set here, so a caller that used a null
// entry must clear its flag before the next record.
void SetRecord(const DriverControl& control, const std::vector<const char*>& texts, std::int32_t mainValue,
               std::int32_t subValue, std::uint8_t mainExponent, std::uint8_t subExponent,
               std::int32_t packets) {
    for (int i = 0; i < 7; ++i) {
        if (texts[i] == nullptr)
            control->textIsNull[i] = 1;
        else
            control.SetText(i, texts[i]);
    }
    // The fields are written one by one while the program may be polling, so a tick can catch a
    // mixture of old and new. Tests wait for the complete expected rows for that reason.
    control->mainValue = mainValue;
    control->subValue = subValue;
    control->mainExponent = mainExponent;
    control->subExponent = subExponent;
    control->packetCount = packets;
}

// An empty driver path starts the program without a library. The log is read after the close, so a
// call made while shutting down would be noticed too.
TEST(NoDriver, PortChangesConnectNothingAndNoLibraryIsCalled) {
    DriverControl control;
    ProgramWindow program(L"");
    program.Type(L"COM3");
    program.WaitForTicks(2);
    EXPECT_EQ(program.Status(), L"not connected...");
    EXPECT_EQ(program.Values(), Blank);
    EXPECT_EQ(program.Close(), 0u);
    EXPECT_TRUE(control.Calls().empty());
}

TEST(NoDriver, ALibraryPlantedInTheCurrentFolderIsNotLoaded) {
    // Declared before the program window, and so destroyed after it. The tests keep this order
    // throughout.
    DriverControl control;
    // With this answer a loaded library would bring the status to connected, so a wrong load would
    // show in the window as well as in the log.
    control->reinitAnswer = 1;
    support::TempFolder current;
    // The copy is complete and works, and it bears the name the program looks for. Only its place,
    // the current folder of the started process, keeps it from being used.
    current.Copy(support::TestDriverPath("full"), L"DURU109N.dll");
    ProgramWindow program(L"", current.Path());
    program.Type(L"COM3");
    program.WaitForTicks(2);
    EXPECT_EQ(program.Status(), L"not connected...");
    EXPECT_EQ(program.Close(), 0u);
    EXPECT_TRUE(control.Calls().empty());
}

// Each variant of the library, from start to close, with the port picked by typing.
struct VariantCase {
    // Picks the library file through TestDriverPath and also names the test case. The calls are
    // the whole expected log without the Getdata entries.
    const char* variant;
    std::wstring status;
    bool values;
    std::vector<Call> calls;
};

// GoogleTest finds this function by the argument type and prints the variant name instead of the
// raw bytes of the structure.
void PrintTo(const VariantCase& c, std::ostream* out) {
    *out << c.variant;
}

class Variants : public ::testing::TestWithParam<VariantCase> {};

// Runs one library variant from start to close. A missing entry point must cost only what depends
// on it: without getdata the port still opens but the rows stay empty, and without reinit the
// status stays unconnected and nothing is fetched.
TEST_P(Variants, CallOnlyWhatTheLibraryHas) {
    const VariantCase& c = GetParam();
    DriverControl control;
    control->reinitAnswer = 1;
    SetRecord(control, {"DC V", "V", "2 V auto", "Reading", "V", "", ""}, 14127, 0, 4, 0, 5);
    ProgramWindow program(support::TestDriverPath(c.variant));
    program.WaitForTicks(2);
    // Nothing is opened before the user picks a port.
    EXPECT_EQ(control.Calls(), (std::vector<Call>{{CallKind::Load, 0, 0}}));
    program.Type(L"COM3");
    // The order of the rows: five texts, main exponent, main value, two more texts, sub exponent,
    // sub value, packet count. Other tests rely on it when they read index 6 for the main value
    // and index 11 for the packet count.
    std::vector<std::wstring> values =
        c.values ? std::vector<std::wstring>{L"DC V",  L"V", L"2 V auto", L"Reading", L"V", L"4",
                                             L"14127", L"",  L"",         L"0",       L"0", L"5"}
                 : Blank;
    EXPECT_TRUE(Shows(program, c.status, values)) << Narrow(program.Values());
    EXPECT_EQ(program.Close(), 0u);
    std::vector<Call> calls = control.Calls();
    // How many fetches happen depends on timing, so they are taken out before the exact comparison
    // and only checked for presence below.
    calls.erase(
        std::remove_if(calls.begin(), calls.end(), [](const Call& x) { return x.kind == CallKind::Getdata; }),
        calls.end());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(GetdataCalls(control) > 0, c.values);
}

// Typing COM3 gives two openings, port 1 and then port 3, because the first letter already selects
// an entry. The final Reinit with 0, 0 comes from closing the program and must precede Unload.
INSTANTIATE_TEST_SUITE_P(Library, Variants,
                         ::testing::Values(VariantCase{"full",
                                                       L"connected!",
                                                       true,
                                                       {{CallKind::Load, 0, 0},
                                                        {CallKind::Reinit, 1, 1},
                                                        {CallKind::Reinit, 3, 1},
                                                        {CallKind::Reinit, 0, 0},
                                                        {CallKind::Unload, 0, 0}}},
                                           VariantCase{"no-getdata",
                                                       L"connected!",
                                                       false,
                                                       {{CallKind::Load, 0, 0},
                                                        {CallKind::Reinit, 1, 1},
                                                        {CallKind::Reinit, 3, 1},
                                                        {CallKind::Reinit, 0, 0},
                                                        {CallKind::Unload, 0, 0}}},
                                           VariantCase{"no-reinit",
                                                       L"not connected...",
                                                       false,
                                                       {{CallKind::Load, 0, 0}, {CallKind::Unload, 0, 0}}}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                             std::string name = info.param.variant;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "no-getdata" becomes "no_getdata".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Types and deletes step by step and compares the complete list of openings after each step. COM14
// takes five keys but opens only ports 1 and 14, since the keys between leave the chosen entry as
// it is. Each Backspace opens port 0, even when port 0 was opened just before.
TEST(Ports, EachChangeOpensThePortOfTheChosenEntry) {
    DriverControl control;
    control->reinitAnswer = 1;
    ProgramWindow program(support::TestDriverPath("full"));
    struct Step {
        std::wstring keys; // typed text; "\b" is Backspace
        std::vector<Call> opened;
    } steps[] = {
        {L"COM14", {{CallKind::Reinit, 1, 1}, {CallKind::Reinit, 14, 1}}},
        {L"\b", {{CallKind::Reinit, 0, 1}}},
        // The program never compares with the port it opened last.
        {L"\b", {{CallKind::Reinit, 0, 1}}},
        {L"\b\b\b\b",
         {{CallKind::Reinit, 0, 1},
          {CallKind::Reinit, 0, 1},
          {CallKind::Reinit, 0, 1},
          {CallKind::Reinit, 0, 1}}},
        {L"c", {{CallKind::Reinit, 1, 1}}},
    };
    // Grows with every step, because the log is never reset and still holds the openings of
    // earlier steps.
    std::vector<Call> expected;
    for (const Step& step : steps) {
        for (wchar_t key : step.keys) {
            // Backspace has to be sent as a key press, while all other characters go through Type
            // one at a time.
            if (key == L'\b')
                program.Press(VK_BACK);
            else
                program.Type(std::wstring(1, key));
        }
        expected.insert(expected.end(), step.opened.begin(), step.opened.end());
        // A timeout is not checked here because the comparison below reports it. The extra 200 ms
        // let a surplus opening arrive, which would otherwise go unnoticed.
        support::WaitFor([&] { return Reinits(control).size() >= expected.size(); }, 3000);
        support::Pump(200);
        EXPECT_EQ(Reinits(control), expected) << "after typing step of " << step.keys.size() << " keys";
    }
}

// Feeds three records to one running program, so each must fully replace the rows of the one
// before. The cases cover the edges of the formats: exponent byte 0xFD shows as 253, the values
// keep their sign down to -2147483648, and a null text empties only its own row.
TEST(Ticks, ShowEachRecordInTheRowsAndFormatsOfTheWindow) {
    DriverControl control;
    control->reinitAnswer = 1;
    ProgramWindow program(support::TestDriverPath("full"));
    program.Type(L"COM3");
    struct Case {
        const char* name;
        std::vector<const char*> texts;
        std::int32_t mainValue, subValue;
        std::uint8_t mainExponent, subExponent;
        std::int32_t packets;
        std::vector<std::wstring> shown;
    } cases[] = {
        {"negative value with exponent 3",
         {"DC V", "V", "20 V manual", "Reading", "V", "", ""},
         -250,
         0,
         3,
         0,
         17,
         {L"DC V", L"V", L"20 V manual", L"Reading", L"V", L"3", L"-250", L"", L"", L"0", L"0", L"17"}},
        {"exponent bytes above 127 are unsigned",
         {"AC V", "V", "200 V auto", "Reading", "V", "Frequency", "Hz"},
         19627,
         500,
         0xFD,
         0xFF,
         -1,
         {L"AC V", L"V", L"200 V auto", L"Reading", L"V", L"253", L"19627", L"Frequency", L"Hz", L"255",
          L"500", L"-1"}},
        {"null mode text leaves only row 1 empty",
         {nullptr, "Ohm", "2 kOhm auto", "OL", "kOhm", "", ""},
         INT32_MIN,
         INT32_MAX,
         4,
         0,
         2147483647,
         {L"", L"Ohm", L"2 kOhm auto", L"OL", L"kOhm", L"4", L"-2147483648", L"", L"", L"0", L"2147483647",
          L"2147483647"}},
    };
    for (const Case& c : cases) {
        SetRecord(control, c.texts, c.mainValue, c.subValue, c.mainExponent, c.subExponent, c.packets);
        EXPECT_TRUE(Shows(program, L"connected!", c.shown)) << c.name << ": " << Narrow(program.Values());
        // SetRecord does not take a null flag back, so the first row would stay empty for any
        // later record.
        control->textIsNull[0] = 0;
    }
    support::SaveScreenshot(program.Window(), "polling-connected");

    // An open call that answers 0 blanks everything at the next tick, and fetching stops.
    control->reinitAnswer = 0;
    // Deleting a character changes the chosen entry and so makes the program call Reinit again,
    // which now answers 0.
    program.Press(VK_BACK);
    EXPECT_TRUE(Shows(program, L"not connected...", Blank));
    // Counted only after the window has gone blank, when fetching should have ended. Two further
    // ticks must leave the number unchanged.
    int fetched = GetdataCalls(control);
    program.WaitForTicks(2);
    EXPECT_EQ(GetdataCalls(control), fetched);
    EXPECT_EQ(program.Close(), 0u);
}

// Follows readings from fetch to window. The driver numbers its fetches in the packet count and
// scribbles over its data after returning, so the rows are right only if the program copied the
// record during the call.
TEST(Ticks, TheOverviewsRoadOfOneReading) {
    DriverControl control;
    control->reinitAnswer = 1;
    control->countGetdataCalls = 1;
    control->scribbleAfterReturn = 1; // what is shown must be the program's own copy
    SetRecord(control, {"DC V", "V", "2 V auto", "Reading", "V", "", ""}, 14127, 0, 4, 0, 0);
    ProgramWindow program(support::TestDriverPath("full"));
    program.WaitForTicks(2);
    EXPECT_EQ(GetdataCalls(control), 0) << "fetched while not connected";
    program.Type(L"COM3");
    ASSERT_TRUE(support::WaitFor([&] { return program.Status() == L"connected!"; }, 5000));

    // Every tick fetches once and shows that fetch's packet count.
    std::wstring previous;
    // The assignment inside the condition keeps the very text that ended the wait, so the first
    // comparison below starts from a count that was really shown.
    ASSERT_TRUE(support::WaitFor([&] { return !(previous = program.Values()[11]).empty(); }, 3000));
    for (int tick = 0; tick < 3; ++tick) {
        std::wstring now;
        ASSERT_TRUE(support::WaitFor([&] { return (now = program.Values()[11]) != previous; }, 3000));
        // A step of exactly one means that no fetch was skipped in the display and none was made
        // twice within a tick.
        EXPECT_EQ(std::stoi(now), std::stoi(previous) + 1);
        std::vector<std::wstring> values = program.Values();
        EXPECT_EQ(values[0], L"DC V");
        EXPECT_EQ(values[6], L"14127");
        // The window is read first and the log second, so the log may already be ahead by another
        // tick, but never behind.
        EXPECT_LE(std::stoi(now), GetdataCalls(control));
        previous = now;
    }
    EXPECT_EQ(program.Close(), 0u);
    // Unload must be the last entry, so no driver call follows it.
    EXPECT_EQ(control.Calls().back(), (Call{CallKind::Unload, 0, 0}));
}

// The program's error box while it is open: its text, and how many there are.
std::vector<HWND> ErrorBoxes(DWORD process) {
    // Carries the process id in and the found windows out through the single LPARAM. EnumWindows
    // returns only after its last callback, so a local variable lives long enough.
    std::pair<DWORD, std::vector<HWND>> search{process, {}};
    EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // #32770 is the window class of standard dialogs, message boxes included. Checking the
            // owner process keeps out dialogs of other programs.
            if (owner == s->first && IsWindowVisible(window) && support::ClassName(window) == L"#32770")
                s->second.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.second;
}

// Lets getdata fault while a reading is on show, checks the text of the box and the ticking behind
// it, then ends the fault and expects fresh readings.
TEST(Faults, AFaultingDriverShowsOneErrorBoxAndTheWindowGoesOn) {
    DriverControl control;
    control->reinitAnswer = 1;
    SetRecord(control, {"DC V", "V", "2 V auto", "Reading", "V", "", ""}, 14127, 0, 4, 0, 9);
    ProgramWindow program(support::TestDriverPath("full"));
    program.Type(L"COM3");
    // Waits for a good reading first, so the fault hits a program that is already connected and
    // fetching.
    ASSERT_TRUE(support::WaitFor([&] { return program.Values()[6] == L"14127"; }, 5000));

    control->faultInGetdata = 1;
    ASSERT_TRUE(support::WaitFor([&] { return !ErrorBoxes(program.ProcessId()).empty(); }, 5000));
    HWND box = ErrorBoxes(program.ProcessId()).front();
    std::wstring text = support::WindowText(GetDlgItem(box, 0xFFFF));
    // The emulator that runs 32-bit code here may report the fault with another code: there only the
    // entry point counts.
    EXPECT_NE(text.find(sizeof(void*) == 8 ? L"DURU109N.dll failed in getdata with an access violation"
                                           : L"DURU109N.dll failed in getdata with "),
              std::wstring::npos)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(support::WindowText(box), L"kelvanto");
    support::SaveScreenshot(box, "polling-driver-fault");

    // The timer goes on while the box is open: every tick tries again, and no second box piles up.
    int fetched = GetdataCalls(control);
    // Two more fetches prove that at least one tick began after the count was taken, with the box
    // still unanswered.
    ASSERT_TRUE(support::WaitFor([&] { return GetdataCalls(control) >= fetched + 2; }, 5000));
    EXPECT_EQ(ErrorBoxes(program.ProcessId()).size(), 1u);

    // The fault has to end before the box is answered, or the next tick would open another. The
    // packet count changes from 9 to 10, so seeing 10 proves a new fetch and not a leftover row.
    control->faultInGetdata = 0;
    control->packetCount = 10;
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(support::WaitFor([&] { return program.Values()[11] == L"10"; }, 5000));
    EXPECT_TRUE(ErrorBoxes(program.ProcessId()).empty());
    EXPECT_EQ(program.Close(), 0u);
}

// Keeps the fault on while the box is answered, so a later tick must report it again. Suppressing
// a second box may last only as long as the first is open.
TEST(Faults, TheBoxComesBackWhenTheFaultOutlastsIt) {
    DriverControl control;
    control->reinitAnswer = 1;
    control->faultInGetdata = 1;
    ProgramWindow program(support::TestDriverPath("full"));
    program.Type(L"COM3");
    for (int round = 0; round < 2; ++round) {
        HWND box = nullptr;
        ASSERT_TRUE(support::WaitFor(
            [&] {
                auto boxes = ErrorBoxes(program.ProcessId());
                return !boxes.empty() && (box = boxes.front()) != nullptr;
            },
            5000))
            << "round " << round;
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        // Waits until this very box is gone, so the next round cannot find it again and take it
        // for a new one.
        support::WaitFor([&] { return !IsWindow(box); }, 3000);
    }
    control->faultInGetdata = 0;
    // An open box would keep the close from ending the message loop's nested loop cleanly; answer it.
    support::Pump(300);
    // A tick from before the fault was switched off may have opened one more box, and the pause
    // above gives it time to appear.
    for (HWND box : ErrorBoxes(program.ProcessId()))
        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(program.Close(), 0u);
}

// Faults a closed 32-bit driver brings. Each one is met by one error box; once it is answered and the
// fault is gone, the window goes on ticking and showing readings, and closes as always.
struct DriverFaultCase {
    const char* name;
    // Points to the switch in the shared block that turns this fault on and off, so one test body
    // serves every kind of fault.
    volatile std::int32_t testdriver::SharedBlock::*mode;
    // What the error box says failed: the call itself, or reading the texts it handed back.
    const wchar_t* where;
};

// Shows the case by its name in GoogleTest output.
void PrintTo(const DriverFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverFaults : public ::testing::TestWithParam<DriverFaultCase> {};

// Switches one fault on after a good reading, answers its box, and then watches the program for at
// least thirty more fetches. The long run is there to bring out damage that a single good tick
// after the fault would not show.
TEST_P(DriverFaults, AreContainedAndTheWindowTicksOnAndClosesCleanly) {
    DriverControl control;
    control->reinitAnswer = 1;
    control->countGetdataCalls = 1;
    SetRecord(control, {"DC V", "V", "2 V auto", "Reading", "V", "", ""}, 14127, 0, 4, 0, 0);
    ProgramWindow program(support::TestDriverPath("full"));
    program.Type(L"COM3");
    ASSERT_TRUE(support::WaitFor([&] { return program.Values()[6] == L"14127"; }, 5000));

    (*control).*GetParam().mode = 1;
    ASSERT_TRUE(support::WaitFor([&] { return !ErrorBoxes(program.ProcessId()).empty(); }, 5000));
    HWND box = ErrorBoxes(program.ProcessId()).front();
    std::wstring text = support::WindowText(GetDlgItem(box, 0xFFFF));
    // Under an emulator the fault may arrive with another exception code; what counts is where.
    EXPECT_NE(
        text.find(std::wstring(L"The meter driver DURU109N.dll failed in ") + GetParam().where + L" with "),
        std::wstring::npos)
        << std::string(text.begin(), text.end());
    (*control).*GetParam().mode = 0;
    // The switch is already off at this point, so no later tick has a reason to open another box.
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(support::WaitFor([&] { return ErrorBoxes(program.ProcessId()).empty(); }, 3000));

    // The packet count is the driver's count of getdata calls: one a tick.
    int after = 0;
    // The leading 0 lets an empty row read as 0, where std::stoi would throw on an empty text;
    // "017" still reads as 17.
    ASSERT_TRUE(support::WaitFor([&] { return (after = std::stoi(L"0" + program.Values()[11])) > 0; }, 5000));
    // The target is relative to the count seen after the fault: from 12 it would be 42. The
    // fetches come one a tick, hence the long limit of 45 seconds.
    EXPECT_TRUE(support::WaitFor([&] { return std::stoi(L"0" + program.Values()[11]) >= after + 30; }, 45000))
        << "ticks after the fault: " << std::stoi(L"0" + program.Values()[11]) - after;
    std::vector<std::wstring> values = program.Values();
    EXPECT_EQ(values[0], L"DC V");
    EXPECT_EQ(values[6], L"14127");
    EXPECT_EQ(program.Status(), L"connected!");
    EXPECT_TRUE(ErrorBoxes(program.ProcessId()).empty());
    // Counted by the test driver, and checked after the long run so that all the later fetches are
    // covered.
    EXPECT_EQ(control->unsoundFrameChains, 0) << "a frame the fault skipped is still registered";
    support::SaveScreenshot(program.Window(), std::string("polling-after-") + GetParam().name);
    EXPECT_EQ(program.Close(), 0u);
}

// The two cases fail at different points, one inside the call and one when its result is read, and
// the box must tell them apart. The names use underscores because GoogleTest allows no other
// punctuation there.
INSTANTIATE_TEST_SUITE_P(
    Getdata, DriverFaults,
    ::testing::Values(DriverFaultCase{"fault_under_its_own_frame_handler",
                                      &testdriver::SharedBlock::faultUnderOwnFrame, L"getdata"},
                      DriverFaultCase{"unreadable_text_pointer", &testdriver::SharedBlock::unreadableModeText,
                                      L"reading getdata's texts"}),
    [](const ::testing::TestParamInfo<DriverFaultCase>& info) { return std::string(info.param.name); });

} // namespace
