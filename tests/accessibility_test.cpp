// The value list as a screen reader meets it (MSAA: the table, its rows, their states and events) and
// as a user copies it (Ctrl+C), with readings from the stand-in driver.
#include "Unit1.h"
#include "accessibility.h"
#include "forms/application.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using support::AccessibleItem;
using support::AccessibleWindow;
using support::Child;
using support::DriverControl;
using support::Pump;
using support::WinEventRecorder;
using testdriver::CallKind;

namespace {

const wchar_t* const Keys[] = {L"Mode",      L"Ed.izm.",        L"Range",      L"Main function",
                               L"Main unit", L"Main exponente", L"Main value", L"Sub function",
                               L"Sub unit",  L"Sub exponente",  L"Sub value",  L"Packet count"};

// One reading of the stand-in driver and the twelve values the window shows for it.
struct StandInReading {
    const char* texts[testdriver::TextCount];
    std::int32_t mainValue, subValue;
    std::uint8_t mainExponent, subExponent;
    std::int32_t packets;
    std::vector<std::wstring> shown;
};

const StandInReading DcVolts = {
    {"Auto", "V", "22 V", "DC V", "V", "AC Hz", "Hz"},
    -12345,
    5000,
    4,
    1,
    17,
    {L"Auto", L"V", L"22 V", L"DC V", L"V", L"4", L"-12345", L"AC Hz", L"Hz", L"1", L"5000", L"17"},
};

void Load(const DriverControl& control, const StandInReading& reading) {
    for (int i = 0; i < testdriver::TextCount; ++i)
        control.SetText(i, reading.texts[i]);
    control->mainValue = reading.mainValue;
    control->subValue = reading.subValue;
    control->mainExponent = reading.mainExponent;
    control->subExponent = reading.subExponent;
    control->packetCount = reading.packets;
}

int GetdataCalls(const DriverControl& control) {
    std::vector<testdriver::Call> calls = control.Calls();
    return int(std::count_if(calls.begin(), calls.end(),
                             [](const testdriver::Call& c) { return c.kind == CallKind::Getdata; }));
}

RECT OnScreen(HWND window, RECT rect) {
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The window built in this process, its driver the stand-in, connected on COM1 and showing a reading.
class ValueListReading : public ::testing::Test {
  protected:
    void SetUp() override {
        forms::Application::Initialize();
        support::SetMessageFilter(forms::Application::HandleDialogKeys);
        control->reinitAnswer = 1;
        Load(control, DcVolts);
        form = std::make_unique<Tsh>();
        sh = form.get();
        // The test program's folder holds no driver: the stand-in is bound as the window binds one.
        hdll = LoadLibraryW(support::TestDriverPath("full").c_str());
        ASSERT_NE(hdll, nullptr);
        getdata = reinterpret_cast<GetdataEntry>(reinterpret_cast<void (*)()>(getproc("getdata")));
        reinit = reinterpret_cast<ReinitEntry>(reinterpret_cast<void (*)()>(getproc("reinit")));
        form->Show();
        support::BringToFront(form->Handle());
        support::TypeText(L"C");
        ASSERT_TRUE(connected);
        ASSERT_TRUE(support::WaitFor([&] { return Shown() == DcVolts.shown; }, 5000));
    }
    void TearDown() override {
        form.reset();
        sh = nullptr;
        hdll = nullptr;
        getdata = nullptr;
        reinit = nullptr;
        connected = 0;
        support::SetMessageFilter(nullptr);
    }

    std::vector<std::wstring> Shown() const {
        std::vector<std::wstring> values;
        for (int row = 1; row <= 12; ++row)
            values.push_back(form->list.Cell(1, row));
        return values;
    }
    // Waits until the window has fetched `ticks` more readings and shown the last of them.
    void WaitForTicks(int ticks) {
        int target = GetdataCalls(control) + ticks;
        ASSERT_TRUE(support::WaitFor([&] { return GetdataCalls(control) >= target; }, 2000 + 1300 * ticks));
        Pump(200);
    }
    HWND List() const { return form->list.Handle(); }

    support::ComApartment com;
    DriverControl control;
    std::unique_ptr<Tsh> form;
};

TEST_F(ValueListReading, ScreenReaderReadsTheTableOfKeysAndValues) {
    AccessibleWindow table(List());
    ASSERT_EQ(table.Result(), S_OK);
    ASSERT_NE(table.Get(), nullptr);
    std::printf("%s", table.Tree().c_str());

    AccessibleItem self = table.Item(CHILDID_SELF);
    EXPECT_EQ(self.role, ROLE_SYSTEM_TABLE);
    ASSERT_EQ(table.ChildCount(), 13);
    std::vector<AccessibleItem> rows = table.Children();
    EXPECT_EQ(rows[0].name, L"Наименование:");
    EXPECT_EQ(rows[0].value, L"Значение:");
    for (int row = 1; row <= 12; ++row) {
        EXPECT_EQ(rows[row].role, ROLE_SYSTEM_ROW) << row;
        EXPECT_EQ(rows[row].name, Keys[row - 1]) << row;
        EXPECT_EQ(rows[row].value, DcVolts.shown[row - 1]) << row;
    }
    EXPECT_EQ(rows[0].role, ROLE_SYSTEM_ROW);
    // Rows are simple elements of the table, not objects of their own.
    IDispatch* child = nullptr;
    EXPECT_EQ(table->get_accChild(Child(2), &child), S_FALSE);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(table->get_accChild(Child(14), &child), E_INVALIDARG);
    // Display only.
    BSTR text = SysAllocString(L"x");
    EXPECT_TRUE(FAILED(table->put_accValue(Child(2), text)));
    SysFreeString(text);
    EXPECT_EQ(form->list.Cell(1, 1), L"Auto");
}

TEST_F(ValueListReading, LocationsHitTestsAndNavigationMatchWhatIsPainted) {
    AccessibleWindow table(List());
    ASSERT_NE(table.Get(), nullptr);
    EXPECT_TRUE(Same(table.Item(CHILDID_SELF).location, support::ClientRectOnScreen(List())));
    for (int row = 0; row < 13; ++row) {
        LONG child = row + 1;
        RECT key = form->list.CellRect(0, row), value = form->list.CellRect(1, row);
        RECT painted = OnScreen(List(), RECT{key.left, key.top, value.right, value.bottom});
        AccessibleItem item = table.Item(child);
        EXPECT_TRUE(Same(item.location, painted)) << "row " << row;
        // The middle of the key cell, of the value cell, and their top left and bottom right pixels.
        RECT keyOnScreen = OnScreen(List(), key);
        POINT inKey = {(keyOnScreen.left + keyOnScreen.right) / 2, (painted.top + painted.bottom) / 2};
        POINT inValue = {painted.right - 3, inKey.y};
        POINT topLeft = {painted.left, painted.top}, bottomRight = {painted.right - 1, painted.bottom - 1};
        for (POINT p : {inKey, inValue, topLeft, bottomRight})
            EXPECT_EQ(table.HitTest(p), child) << "row " << row << " at " << p.x << "," << p.y;
        // The grid line under the row belongs to the table.
        EXPECT_EQ(table.HitTest(POINT{inKey.x, painted.bottom}), CHILDID_SELF) << "line under row " << row;
        EXPECT_EQ(table.Navigate(NAVDIR_NEXT, child), row < 12 ? child + 1 : -1) << row;
        EXPECT_EQ(table.Navigate(NAVDIR_DOWN, child), row < 12 ? child + 1 : -1) << row;
        EXPECT_EQ(table.Navigate(NAVDIR_PREVIOUS, child), row > 0 ? child - 1 : -1) << row;
        EXPECT_EQ(table.Navigate(NAVDIR_UP, child), row > 0 ? child - 1 : -1) << row;
        EXPECT_EQ(table.Navigate(NAVDIR_RIGHT, child), -1) << row;
    }
    RECT client = support::ClientRectOnScreen(List());
    EXPECT_EQ(table.HitTest(POINT{client.right + 5, client.top + 5}), -1);
    EXPECT_EQ(table.HitTest(POINT{client.right - 1, client.top + 5}), CHILDID_SELF);
    EXPECT_EQ(table.Navigate(NAVDIR_FIRSTCHILD, CHILDID_SELF), 1);
    EXPECT_EQ(table.Navigate(NAVDIR_LASTCHILD, CHILDID_SELF), 13);

    IDispatch* parent = nullptr;
    ASSERT_EQ(table->get_accParent(&parent), S_OK);
    ASSERT_NE(parent, nullptr);
    HWND parentWindow = nullptr;
    EXPECT_EQ(WindowFromAccessibleObject(reinterpret_cast<IAccessible*>(parent), &parentWindow), S_OK);
    EXPECT_EQ(parentWindow, List());
    parent->Release();
}

TEST_F(ValueListReading, FocusedRowFollowsTheArrowKeys) {
    AccessibleWindow table(List());
    ASSERT_NE(table.Get(), nullptr);
    // While the port field has the focus, row 1 is drawn highlighted, but no row has the focus.
    EXPECT_EQ(table.Focus(), -1);
    EXPECT_EQ(table.Selection(), 2);
    EXPECT_EQ(table.Item(2).state & (STATE_SYSTEM_SELECTED | STATE_SYSTEM_FOCUSED), STATE_SYSTEM_SELECTED);

    WinEventRecorder events(List(), GetCurrentProcessId());
    ASSERT_TRUE(events.Hooked());
    // A screen reader may move the current row without taking the focus; then nothing claims it.
    EXPECT_EQ(table->accSelect(SELFLAG_TAKESELECTION, Child(5)), S_OK);
    Pump(100);
    EXPECT_EQ(form->list.Row(), 4);
    EXPECT_EQ(GetFocus(), form->lcom.EditHandle());
    EXPECT_EQ(events.Events(EVENT_OBJECT_SELECTION),
              (std::vector<WinEventRecorder::Event>{{EVENT_OBJECT_SELECTION, OBJID_CLIENT, 5}}));
    EXPECT_EQ(events.Events(EVENT_OBJECT_FOCUS), std::vector<WinEventRecorder::Event>{});
    EXPECT_EQ(table->accSelect(SELFLAG_TAKESELECTION, Child(1)), E_INVALIDARG); // the title row
    EXPECT_EQ(table->accSelect(SELFLAG_TAKESELECTION, Child(2)), S_OK);
    EXPECT_EQ(form->list.Row(), 1);

    support::PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), List());
    EXPECT_TRUE(table.Item(CHILDID_SELF).state & STATE_SYSTEM_FOCUSED);
    EXPECT_EQ(table.Focus(), 2);
    Pump(100);
    ASSERT_FALSE(events.Events(EVENT_OBJECT_FOCUS).empty());
    EXPECT_EQ(events.Events(EVENT_OBJECT_FOCUS).back(),
              (WinEventRecorder::Event{EVENT_OBJECT_FOCUS, OBJID_CLIENT, 2}));

    struct Step {
        WORD key;
        int row;
    } steps[] = {{VK_DOWN, 2}, {VK_DOWN, 3},  {VK_UP, 2},    {VK_END, 12}, {VK_DOWN, 12},
                 {VK_HOME, 1}, {VK_NEXT, 12}, {VK_PRIOR, 1}, {VK_DOWN, 2}};
    int previous = 1;
    for (const Step& step : steps) {
        events.Clear();
        support::PressKey(step.key);
        Pump(100);
        LONG child = step.row + 1;
        EXPECT_EQ(table.Focus(), child) << "after key " << step.key;
        EXPECT_EQ(table.Selection(), child) << "after key " << step.key;
        for (int row = 1; row <= 12; ++row) {
            LONG expected = row == step.row ? STATE_SYSTEM_SELECTED | STATE_SYSTEM_FOCUSED : 0;
            EXPECT_EQ(table.Item(row + 1).state & (STATE_SYSTEM_SELECTED | STATE_SYSTEM_FOCUSED), expected)
                << "row " << row << " after key " << step.key;
        }
        // A move fires focus and selection for the new row; a key that moves nothing fires neither.
        std::vector<WinEventRecorder::Event> moved;
        if (step.row != previous)
            moved = {{EVENT_OBJECT_FOCUS, OBJID_CLIENT, child}};
        EXPECT_EQ(events.Events(EVENT_OBJECT_FOCUS), moved) << "after key " << step.key;
        if (step.row != previous)
            moved = {{EVENT_OBJECT_SELECTION, OBJID_CLIENT, child}};
        EXPECT_EQ(events.Events(EVENT_OBJECT_SELECTION), moved) << "after key " << step.key;
        previous = step.row;
    }
    support::SaveScreenshot(form->Handle(), "accessibility-row-2-focused");

    // Leaving the list takes the focus from the row and keeps it selected, as it stays drawn.
    support::PressKey(VK_TAB);
    EXPECT_EQ(table.Focus(), -1);
    EXPECT_EQ(table.Item(3).state & (STATE_SYSTEM_SELECTED | STATE_SYSTEM_FOCUSED), STATE_SYSTEM_SELECTED);
    // Taking the focus through MSAA brings it back to the list, on the row asked for.
    EXPECT_EQ(table->accSelect(SELFLAG_TAKEFOCUS, Child(7)), S_OK);
    EXPECT_EQ(GetFocus(), List());
    EXPECT_EQ(table.Focus(), 7);
}

TEST_F(ValueListReading, OnlyChangedCellsFireValueChanges) {
    WinEventRecorder events(List(), GetCurrentProcessId());
    ASSERT_TRUE(events.Hooked());
    auto changedChildren = [&] {
        std::vector<LONG> children;
        for (const WinEventRecorder::Event& e : events.Events(EVENT_OBJECT_VALUECHANGE)) {
            EXPECT_EQ(e.object, OBJID_CLIENT);
            children.push_back(e.child);
        }
        return children;
    };

    // The same reading again, tick after tick: every cell is rewritten, none changes.
    WaitForTicks(2);
    EXPECT_EQ(changedChildren(), std::vector<LONG>{});

    // Two values of the next reading differ: the main value (row 7) and the sub unit (row 9).
    events.Clear();
    StandInReading next = DcVolts;
    next.mainValue = -12346;
    next.texts[6] = "kHz";
    Load(control, next);
    WaitForTicks(1);
    EXPECT_EQ(form->list.Cell(1, 7), L"-12346");
    EXPECT_EQ(changedChildren(), (std::vector<LONG>{8, 10}));
    events.Clear();
    WaitForTicks(1);
    EXPECT_EQ(changedChildren(), std::vector<LONG>{});

    // Losing the link blanks all twelve values, each once; blank stays blank without events.
    control->reinitAnswer = 0;
    support::BringToFront(form->Handle());
    SetFocus(form->lcom.EditHandle());
    support::PressKey(VK_BACK);
    ASSERT_FALSE(connected);
    ASSERT_TRUE(support::WaitFor([&] { return Shown() == std::vector<std::wstring>(12, L""); }, 3000));
    Pump(200);
    EXPECT_EQ(changedChildren(), (std::vector<LONG>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    events.Clear();
    Pump(1500);
    EXPECT_EQ(changedChildren(), std::vector<LONG>{});
    EXPECT_TRUE(events.Events(EVENT_OBJECT_NAMECHANGE).empty());
}

TEST_F(ValueListReading, CtrlCCopiesTheRowsShown) {
    support::ClearClipboard(form->Handle());
    std::wstring expected;
    for (int row = 1; row <= 12; ++row)
        expected += std::wstring(row > 1 ? L"\r\n" : L"") + Keys[row - 1] + L"\t" + DcVolts.shown[row - 1];

    support::PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), List());
    support::PressCtrl('C');
    EXPECT_EQ(support::ClipboardText(), expected);
    // What is copied is what the window shows, row for row, and shows no title row.
    std::wstring shown = support::WindowText(List());
    EXPECT_EQ(shown, L"Наименование:\tЗначение:\r\n" + expected + L"\r\n");
    // Copying moves nothing and changes nothing.
    EXPECT_EQ(form->list.Row(), 1);
    EXPECT_EQ(Shown(), DcVolts.shown);

    // In the port field Ctrl+C copies the field's selected text, as in any edit field.
    support::PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), form->lcom.EditHandle());
    SendMessageW(form->lcom.EditHandle(), EM_SETSEL, 0, 2);
    support::PressCtrl('C');
    EXPECT_EQ(support::ClipboardText(), L"CO");
    EXPECT_EQ(form->lcom.Text(), L"COM1");
}

TEST_F(ValueListReading, AClientHoldingTheTableAfterTheWindowHasGoneIsToldSo) {
    AccessibleWindow table(List());
    ASSERT_NE(table.Get(), nullptr);
    form.reset();
    sh = nullptr;
    long count = 0;
    EXPECT_EQ(table->get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
    BSTR name = nullptr;
    EXPECT_EQ(table->get_accName(Child(2), &name), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(name, nullptr);
}

// kelvanto.exe in a process of its own, read from this one as a screen reader reads it.
TEST(ValueListFromAnotherProcess, ScreenReaderReadsTheReading) {
    support::ComApartment com;
    DriverControl control;
    control->reinitAnswer = 1;
    Load(control, DcVolts);
    support::ProgramWindow program(support::TestDriverPath("full"));
    program.Type(L"C");
    ASSERT_TRUE(support::WaitFor([&] { return program.Values() == DcVolts.shown; }, 5000));
    HWND list = FindWindowExW(program.Window(), nullptr, L"forms.ValueList", nullptr);
    ASSERT_NE(list, nullptr);

    AccessibleWindow table(list);
    ASSERT_EQ(table.Result(), S_OK) << "AccessibleObjectFromWindow across processes";
    ASSERT_NE(table.Get(), nullptr);
    std::printf("%s", table.Tree().c_str());
    EXPECT_EQ(table.Item(CHILDID_SELF).role, ROLE_SYSTEM_TABLE);
    ASSERT_EQ(table.ChildCount(), 13);
    std::vector<AccessibleItem> rows = table.Children();
    EXPECT_EQ(rows[0].name, L"Наименование:");
    EXPECT_EQ(rows[0].value, L"Значение:");
    for (int row = 1; row <= 12; ++row) {
        EXPECT_EQ(rows[row].name, Keys[row - 1]) << row;
        EXPECT_EQ(rows[row].value, DcVolts.shown[row - 1]) << row;
    }
    EXPECT_EQ(table.Selection(), 2);

    // A screen reader in another process hears of the one cell that the next reading changes.
    WinEventRecorder events(list, program.ProcessId());
    ASSERT_TRUE(events.Hooked());
    control->packetCount = 18;
    ASSERT_TRUE(support::WaitFor([&] { return table.Item(13).value == L"18"; }, 5000));
    program.WaitForTicks(1);
    Pump(200);
    EXPECT_EQ(events.Events(EVENT_OBJECT_VALUECHANGE),
              (std::vector<WinEventRecorder::Event>{{EVENT_OBJECT_VALUECHANGE, OBJID_CLIENT, 13}}));

    // And the user copies the reading from the program's list.
    support::ClearClipboard(nullptr);
    program.Press(VK_TAB);
    support::PressCtrl('C');
    std::vector<std::wstring> shown = DcVolts.shown;
    shown[11] = L"18";
    std::wstring expected;
    for (int row = 1; row <= 12; ++row)
        expected += std::wstring(row > 1 ? L"\r\n" : L"") + Keys[row - 1] + L"\t" + shown[row - 1];
    EXPECT_EQ(support::ClipboardText(), expected);
    EXPECT_EQ(program.Close(), 0u);
}

} // namespace
