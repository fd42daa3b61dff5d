// The driver binding in this process, against the test driver library loaded for real. The library
// is found the way the program finds it: through the default search directories, here with the test
// driver's folder added to them.
#include "Unit1.h"
#include "forms/error.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>

using testdriver::Call;
using testdriver::CallKind;

namespace {

class Binding : public ::testing::Test {
  protected:
    void Load(const std::string& variant) {
        std::wstring folder = support::FolderOf(support::TestDriverPath(variant));
        ASSERT_NE(AddDllDirectory(folder.c_str()), nullptr);
        LoadDriver();
        ASSERT_NE(hdll, nullptr);
    }
    support::DriverControl control;
};

TEST_F(Binding, ResolvesBothEntriesAndClosesThenUnloadsEvenWithoutAPort) {
    Load("full");
    EXPECT_NE(getdata, nullptr);
    EXPECT_NE(reinit, nullptr);
    EXPECT_EQ(connected, 0);
    CloseDriver();
    std::vector<Call> expected{{CallKind::Load, 0, 0}, {CallKind::Reinit, 0, 0}, {CallKind::Unload, 0, 0}};
    EXPECT_EQ(control.Calls(), expected);
}

// Once the library is gone, its entries are too: a port change or a tick after the close calls nothing,
// however the link flag was left.
TEST_F(Binding, AfterTheCloseNoEntryPointCanBeReached) {
    Load("full");
    control->reinitAnswer = 1;
    OpenPort(3);
    ASSERT_EQ(connected, 1);
    CloseDriver();
    EXPECT_EQ(hdll, nullptr);
    EXPECT_EQ(getdata, nullptr);
    EXPECT_EQ(reinit, nullptr);
    OpenPort(4);
    CloseDriver();
    std::vector<Call> expected{
        {CallKind::Load, 0, 0}, {CallKind::Reinit, 3, 1}, {CallKind::Reinit, 0, 0}, {CallKind::Unload, 0, 0}};
    EXPECT_EQ(control.Calls(), expected);
    connected = 0;
}

TEST_F(Binding, AnEntryThatIsMissingIsNeverCalled) {
    Load("no-reinit");
    EXPECT_NE(getdata, nullptr);
    EXPECT_EQ(reinit, nullptr);
    control->reinitAnswer = 1;
    OpenPort(3);
    EXPECT_EQ(connected, 0);
    CloseDriver();
    std::vector<Call> expected{{CallKind::Load, 0, 0}, {CallKind::Unload, 0, 0}};
    EXPECT_EQ(control.Calls(), expected);
}

TEST_F(Binding, WithoutTheLibraryNothingIsLoadedOrCalled) {
    LoadDriver(); // this test's own folder holds no driver
    EXPECT_EQ(hdll, nullptr);
    EXPECT_EQ(getdata, nullptr);
    EXPECT_EQ(reinit, nullptr);
    OpenPort(1);
    EXPECT_EQ(connected, 0);
    CloseDriver();
    EXPECT_TRUE(control.Calls().empty());
}

TEST_F(Binding, TheLinkFlagIsTheLowByteOfTheLatestOpenAnswer) {
    Load("full");
    struct Step {
        std::int32_t answer;
        std::int32_t port;
        bool connected;
    } steps[] = {{1, 3, true},       {0, 3, false}, {0x1FF, 14, true},
                 {0x100, 14, false}, {-1, 1, true}, {0, 1, false}};
    std::vector<Call> expected{{CallKind::Load, 0, 0}};
    for (const Step& step : steps) {
        control->reinitAnswer = step.answer;
        OpenPort(step.port);
        EXPECT_EQ(connected != 0, step.connected) << "answer " << step.answer;
        expected.push_back({CallKind::Reinit, step.port, 1});
    }
    EXPECT_EQ(control.Calls(), expected);
}

TEST_F(Binding, FetchCopiesTheRecordAndReadsEachLocationAtItsOwnWidth) {
    Load("full");
    const char* texts[] = {"VDC", "V", "20 V auto", "Reading", "mV", "Frequency", "Hz"};
    for (int i = 0; i < 7; ++i)
        control.SetText(i, texts[i]);
    control->textIsNull[0] = 1;
    control->mainValue = -250;
    control->subValue = INT32_MIN;
    control->mainExponent = 0xFF;
    control->subExponent = 0xFD;
    control->packetCount = -1;
    control->scribbleAfterReturn = 1;

    ReadingRecord record = FetchReading();
    Sleep(100); // the library has long since overwritten its buffers
    EXPECT_EQ(record.mode, "");
    EXPECT_EQ(record.unit, "V");
    EXPECT_EQ(record.range, "20 V auto");
    EXPECT_EQ(record.mainFunction, "Reading");
    EXPECT_EQ(record.mainUnit, "mV");
    EXPECT_EQ(record.subFunction, "Frequency");
    EXPECT_EQ(record.subUnit, "Hz");
    EXPECT_EQ(record.mainValue, -250);
    EXPECT_EQ(record.subValue, INT32_MIN);
    EXPECT_EQ(record.mainExponent, 255);
    EXPECT_EQ(record.subExponent, 253);
    EXPECT_EQ(record.packetCount, -1);
    CloseDriver();
}

TEST_F(Binding, LocationsTheLibraryLeavesAloneReadAsEmptyAndZero) {
    Load("full");
    control->mainValue = 7; // not handed out: the library is told to leave the numbers alone
    control->leaveNumbersAlone = 1;
    for (int i = 0; i < 7; ++i)
        control->textIsNull[i] = 1;
    // Twice, so that the second call cannot find what the first one left.
    FetchReading();
    ReadingRecord record = FetchReading();
    EXPECT_EQ(record.mode + record.unit + record.range + record.mainFunction + record.mainUnit +
                  record.subFunction + record.subUnit,
              "");
    EXPECT_EQ(record.mainValue, 0);
    EXPECT_EQ(record.subValue, 0);
    EXPECT_EQ(record.mainExponent, 0);
    EXPECT_EQ(record.subExponent, 0);
    EXPECT_EQ(record.packetCount, 0);
    CloseDriver();
}

TEST_F(Binding, AFaultInsideTheLibraryBecomesAnErrorNamingTheEntry) {
    Load("full");
    control->faultInGetdata = 1;
    std::string message;
    try {
        FetchReading();
    } catch (const forms::Error& error) {
        message = error.what();
    }
    // The emulator that runs 32-bit code here may report the fault with another code: there only the
    // entry point counts.
    EXPECT_NE(message.find(sizeof(void*) == 8 ? "DURU109N.dll failed in getdata with an access violation"
                                              : "DURU109N.dll failed in getdata with "),
              std::string::npos)
        << message;
    control->faultInGetdata = 0;
    control.SetText(1, "V");
    EXPECT_EQ(FetchReading().unit, "V"); // and the next call works as before
    CloseDriver();
}

} // namespace
