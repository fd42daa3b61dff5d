// The main window as a user meets it, built in this process (whose folder holds no driver library)
// and driven with real keyboard and mouse input.
#include "Unit1.h"
#include "accessibility.h"
#include "forms/application.h"
#include "support.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

using support::Pump;
using support::RectInParent;

namespace {

// Compares the four edges. gtest's own templates could not find this operator inside EXPECT_EQ,
// because argument-dependent lookup for RECT does not reach into an unnamed namespace, so the
// tests compare inside EXPECT_TRUE and print with Show.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Writes left,top - right,bottom, so a failed layout check reads like "8,8 - 241,233".
std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Gives every test a new window, already shown and brought to the front, because the keyboard and
// mouse input of the tests depends on which window is active.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        forms::Application::Initialize();
        // Tab, arrows and the like pass through the application's dialog key handling, as they do
        // outside the tests; the pointer is global, so TearDown takes it out again.
        support::SetMessageFilter(forms::Application::HandleDialogKeys);
        form = std::make_unique<Tsh>();
        sh = form.get();
        form->Show();
        support::BringToFront(form->Handle());
        Pump(200);
    }
    // The form is destroyed while sh still points at it, so handlers that run during destruction
    // can still reach it through sh; only then is the global cleared.
    void TearDown() override {
        form.reset();
        sh = nullptr;
        support::SetMessageFilter(nullptr);
    }

    // Start and end are character positions, equal when nothing is selected. The pointers receive
    // full 32-bit positions, where the message's return value has room for 16 bits of each.
    std::pair<DWORD, DWORD> EditSelection() const {
        DWORD start = 0, end = 0;
        SendMessageW(form->lcom.EditHandle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
    // Needs the focus in the edit field, where it is right after SetUp, since the Delete key goes
    // to the focused window.
    void ClearPortField() {
        // Select all, then Delete: a plain edit, not through auto-completion.
        SendMessageW(form->lcom.EditHandle(), EM_SETSEL, 0, -1);
        support::PressKey(VK_DELETE);
    }

    std::unique_ptr<Tsh> form;
};

TEST_F(MainWindow, LayoutIsExactAtNinetySixDpi) {
    RECT client{};
    GetClientRect(form->Handle(), &client);
    EXPECT_EQ(client.right, 247);
    EXPECT_EQ(client.bottom, 286);

    struct Case {
        const char* name;
        HWND window;
        RECT expected;
    } cases[] = {
        {"list", form->list.Handle(), {8, 8, 241, 233}},
        {"lcom", form->lcom.Handle(), {8, 239, 241, 260}},
        {"StatusBar1", form->StatusBar1.Handle(), {0, 267, 247, 286}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(RectInParent(c.window) == c.expected) << c.name << ": " << Show(RectInParent(c.window));

    // Thirteen rows of 16 pixels and two columns of 100 and 127, each followed by a one-pixel line.
    RECT grid{};
    // The list is 233 by 225 outside, and a border of 2 pixels on each side leaves 229 by 221. The
    // cells fill that exactly: 100 + 1 + 127 + 1 across and 13 * 17 down.
    GetClientRect(form->list.Handle(), &grid);
    EXPECT_EQ(grid.right, 229);
    EXPECT_EQ(grid.bottom, 221);
    for (int row = 0; row < 13; ++row) {
        // Cell rectangles leave out the dividing lines: row 1 covers y 17 to 33, the line lies at
        // 33, and row 2 begins at 34.
        RECT key = form->list.CellRect(0, row), value = form->list.CellRect(1, row);
        EXPECT_TRUE(key == (RECT{0, row * 17, 100, row * 17 + 16})) << "key " << row << ": " << Show(key);
        EXPECT_TRUE(value == (RECT{101, row * 17, 228, row * 17 + 16}))
            << "value " << row << ": " << Show(value);
    }
    LONG style = GetWindowLongW(form->list.Handle(), GWL_STYLE);
    EXPECT_FALSE(style & (WS_VSCROLL | WS_HSCROLL));
}

// On a screen whose font comes out taller than 13 pixels the whole layout grows by the same ratio.
// The test command runs this case once more at 120 DPI.
TEST_F(MainWindow, LayoutScalesWithTheScreensTextHeight) {
    HDC screen = GetDC(nullptr);
    // A negative height asks for the character height without internal leading. At 96 DPI this is
    // 11 pixels, at 120 DPI 13.75, rounded to 14; tmHeight then gives the full cell height that
    // the layout is scaled by.
    HFONT font = CreateFontW(-MulDiv(11, GetDeviceCaps(screen, LOGPIXELSY), 96), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    int height = metrics.tmHeight;
    // MulDiv rounds to the nearest pixel. At a text height of 13 it changes nothing, and the
    // expected values are those of the exact layout test.
    auto s = [&](int pixels) { return MulDiv(pixels, height, 13); };
    std::printf("screen text height %d: the layout scales by %d/13\n", height, height);

    RECT client{};
    GetClientRect(form->Handle(), &client);
    EXPECT_EQ(client.right, s(247));
    EXPECT_EQ(client.bottom, s(286));
    struct Case {
        const char* name;
        HWND window;
        // Position and size are scaled separately and then added, which can differ from scaling
        // the far edge. At height 19 the list's right edge is 12 + 341 = 353, while s(241) would
        // give 352.
        RECT expected;
    } cases[] = {
        {"list", form->list.Handle(), {s(8), s(8), s(8) + s(233), s(8) + s(225)}},
        {"lcom", form->lcom.Handle(), {s(8), s(239), s(8) + s(233), s(239) + s(21)}},
        {"StatusBar1", form->StatusBar1.Handle(), {0, s(267), s(247), s(267) + s(19)}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(RectInParent(c.window) == c.expected) << c.name << ": " << Show(RectInParent(c.window));
    RECT row = form->list.CellRect(1, 12);
    EXPECT_EQ(row.bottom - row.top, s(16));
    EXPECT_EQ(form->list.CellRect(0, 1).right, s(100));
    // The height in the name keeps the pictures of runs at different DPI settings apart.
    support::SaveScreenshot(form->Handle(), "window-text-height-" + std::to_string(height));
}

TEST_F(MainWindow, ShowsTitlesKeysAndEmptyValues) {
    const wchar_t* keys[] = {L"Mode",      L"Ed.izm.",        L"Range",      L"Main function",
                             L"Main unit", L"Main exponente", L"Main value", L"Sub function",
                             L"Sub unit",  L"Sub exponente",  L"Sub value",  L"Packet count"};
    // The text of the grid is one line per row, the two cells parted by a tab. The twelve value
    // cells are still empty, so the tab is directly followed by the line end.
    std::wstring expected = L"Наименование:\tЗначение:\r\n";
    for (const wchar_t* key : keys)
        expected += std::wstring(key) + L"\t\r\n";
    // What another program reads from the grid is what it shows.
    EXPECT_EQ(support::WindowText(form->list.Handle()), expected);
    EXPECT_EQ(form->list.RowCount(), 13);
    {
        // Row 1 is current, as a screen reader sees it: the table's child 1 is the title row.
        support::ComApartment com;
        EXPECT_EQ(support::AccessibleWindow(form->list.Handle()).Selection(), 2);
    }

    EXPECT_EQ(form->StatusBar1.PanelText(0), L"not connected...");
    // With a count of 0 and no array the message just returns the number of parts.
    EXPECT_EQ(SendMessageW(form->StatusBar1.Handle(), SB_GETPARTS, 0, 0), 1);
    EXPECT_FALSE(GetWindowLongW(form->StatusBar1.Handle(), GWL_STYLE) & SBARS_SIZEGRIP);

    HWND box = form->lcom.Handle();
    ASSERT_EQ(SendMessageW(box, CB_GETCOUNT, 0, 0), 14);
    for (int i = 0; i < 14; ++i) {
        wchar_t item[16] = {};
        SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(std::wstring(item), L"COM" + std::to_wstring(i + 1));
    }
    EXPECT_EQ(form->lcom.Text(), L"COM1");
    // The field shows "COM1" as mere text with no entry chosen, which is why typing that completes
    // to COM1 still counts as a change in the typing cases below.
    EXPECT_EQ(form->lcom.ItemIndex(), -1);

    // The open list shows eight entries at a time.
    support::PressKey(VK_F4);
    ASSERT_TRUE(support::WaitFor([&] { return SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 3000));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(box, &info);
    RECT list{};
    GetClientRect(info.hwndList, &list);
    // Whole rows that fit into the list's client area. Fourteen entries do not fit into eight
    // rows, hence the vertical scroll bar checked next.
    EXPECT_EQ(list.bottom / SendMessageW(box, CB_GETITEMHEIGHT, 0, 0), 8);
    EXPECT_TRUE(GetWindowLongW(info.hwndList, GWL_STYLE) & WS_VSCROLL);
    support::PressKey(VK_ESCAPE);
}

TEST_F(MainWindow, CurrentRowIsHighlightedAndMovesWithMouseAndArrowsButNothingIsEditable) {
    // Reads one pixel 60 to the right and 8 down in the value cell, halfway down the 16-pixel row.
    // The value cells are empty, so no text can cover the background colour there.
    auto valueColour = [&](int row) {
        RECT cell = form->list.CellRect(1, row);
        POINT inList{cell.left + 60, cell.top + 8};
        MapWindowPoints(form->list.Handle(), form->Handle(), &inList, 1);
        return support::PixelAt(form->Handle(), inList.x, inList.y);
    };
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), window = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(valueColour(1), highlight);
    EXPECT_EQ(valueColour(2), window);

    RECT row5 = form->list.CellRect(1, 5);
    POINT click{row5.left + 40, row5.top + 8};
    MapWindowPoints(form->list.Handle(), form->Handle(), &click, 1);
    support::ClickAt(form->Handle(), click.x, click.y);
    EXPECT_EQ(GetFocus(), form->list.Handle());
    EXPECT_EQ(form->list.Row(), 5);
    EXPECT_EQ(valueColour(5), highlight);
    EXPECT_EQ(valueColour(1), window);

    // Typing, Enter, F2 and Delete are the usual ways to start or change an edit in a grid; with
    // row 5 current, none of them may leave anything in a value cell.
    support::TypeText(L"12x");
    support::PressKey(VK_RETURN);
    support::PressKey(VK_F2);
    support::PressKey(VK_DELETE);
    for (int row = 1; row <= 12; ++row)
        EXPECT_EQ(form->list.Cell(1, row), L"") << row;

    struct Step {
        WORD key;
        // The steps build on each other, starting from row 5. Down at row 12 and Up at row 1 stay
        // where they are, and Home goes to 1, since row 0 holds the titles.
        int row;
    } steps[] = {{VK_DOWN, 6}, {VK_UP, 5}, {VK_END, 12}, {VK_DOWN, 12}, {VK_HOME, 1}, {VK_UP, 1}};
    for (const Step& step : steps) {
        support::PressKey(step.key);
        EXPECT_EQ(form->list.Row(), step.row) << "after key " << step.key;
    }
    // Clicking the title row or a key keeps the value cells as they are.
    support::ClickAt(form->Handle(), 20, 12);
    EXPECT_EQ(form->list.Row(), 1);
}

TEST_F(MainWindow, FocusStartsInThePortFieldAndTabMovesToTheList) {
    // The focus sits in the combo box's inner edit window, not in the combo box itself, so the
    // edit handle is the one to compare. Two Tabs come back to it, so these are the two tab stops.
    EXPECT_EQ(GetFocus(), form->lcom.EditHandle());
    support::PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), form->list.Handle());
    support::PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), form->lcom.EditHandle());
}

TEST_F(MainWindow, PortFieldCarriesItsHint) {
    HWND tooltip = nullptr;
    // The tooltip is a top-level window of this thread and no child of the form. A callback
    // without captures is needed here, so the result travels through the LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) CALLBACK -> BOOL {
            if (support::ClassName(window) == TOOLTIPS_CLASSW) {
                *reinterpret_cast<HWND*>(found) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tooltip));
    ASSERT_NE(tooltip, nullptr);
    // The mouse over the field is over the edit window, which is a window of its own, so the hint
    // has to be registered for both handles.
    for (HWND window : {form->lcom.Handle(), form->lcom.EditHandle()}) {
        wchar_t text[80] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // A tool is identified by its owner window together with its id, here the handle of the
        // control. For an unknown tool the zeroed buffer stays empty and the comparison fails.
        tool.hwnd = form->Handle();
        tool.uId = reinterpret_cast<UINT_PTR>(window);
        tool.lpszText = text;
        SendMessageW(tooltip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
        EXPECT_EQ(std::wstring(text), L"Номер COM-порта");
    }
}

// Auto-completion and the change event, typed key by key.
struct TypingCase;
// gtest finds this overload through the type's namespace and prints the case's name instead of the
// raw bytes of the object.
void PrintTo(const TypingCase& c, std::ostream* out);

struct TypingCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // When false, the case starts from the initial "COM1" text, which has no entry chosen.
    bool startEmpty;
    std::vector<std::wstring> keys; // text to type, or "\b" for Backspace, "\x28" for the Down arrow
    std::wstring text;
    int index;
    int changes;
    // DWORD(-1) leaves the selection unchecked.
    DWORD selectionStart; // the completed rest of the entry is selected
};

void PrintTo(const TypingCase& c, std::ostream* out) {
    *out << c.name;
}

class PortTyping : public MainWindow, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(PortTyping, CompletesAndReportsChanges) {
    const TypingCase& c = GetParam();
    // Clearing comes before OnChange is set, so the change it causes is not counted.
    if (c.startEmpty)
        ClearPortField();
    int changes = 0;
    form->lcom.OnChange = [&](forms::Component& sender) {
        EXPECT_EQ(&sender, &form->lcom);
        ++changes;
    };
    // "\x28" is also the character '(', so a case cannot type an opening parenthesis.
    for (const std::wstring& key : c.keys) {
        if (key == L"\b")
            support::PressKey(VK_BACK);
        else if (key == L"\x28")
            support::PressKey(VK_DOWN);
        else
            support::TypeText(key);
    }
    EXPECT_EQ(form->lcom.Text(), c.text);
    EXPECT_EQ(form->lcom.ItemIndex(), c.index);
    EXPECT_EQ(changes, c.changes);
    if (c.selectionStart != DWORD(-1)) {
        // The selection runs to the end of the text: after "C" it is 1 to 4, the "OM1" that was
        // filled in. In the COM13 case it is 5 to 5, an empty selection after the last character.
        EXPECT_EQ(EditSelection(), std::make_pair(c.selectionStart, DWORD(c.text.size())));
    }
}

// Changes count new choices or texts, not keys. "c", "o", "m", "1", "3" first completes to COM1,
// stays there for three keys and then moves to COM13: two changes. Backspace after "C" removes the
// completed rest, leaving "C" without an entry, which is the second change.
INSTANTIATE_TEST_SUITE_P(
    Keys, PortTyping,
    ::testing::Values(
        TypingCase{"C_selects_COM1", true, {L"C"}, L"COM1", 0, 1, 1},
        TypingCase{"O_and_M_after_C_change_nothing", true, {L"C", L"O", L"M"}, L"COM1", 0, 1, 3},
        TypingCase{"lower_case_completes_too", true, {L"c", L"o", L"m", L"1", L"3"}, L"COM13", 12, 2, 5},
        TypingCase{"Backspace_on_text_gives_up_the_entry", false, {L"\b"}, L"", -1, 1, DWORD(-1)},
        TypingCase{"Backspace_after_completion", true, {L"C", L"\b"}, L"C", -1, 2, 1},
        TypingCase{"Backspace_in_an_empty_field_is_a_change", true, {L"\b"}, L"", -1, 1, DWORD(-1)},
        TypingCase{"text_no_entry_begins_with", true, {L"x"}, L"x", -1, 1, DWORD(-1)},
        TypingCase{"Down_arrow_chooses_the_next_entry", true, {L"C", L"\x28"}, L"COM2", 1, 2, DWORD(-1)}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindow, ChoosingFromTheOpenListIsAChange) {
    int changes = 0;
    form->lcom.OnChange = [&](forms::Component&) { ++changes; };
    HWND box = form->lcom.Handle();
    RECT field = support::RectInParent(box);
    support::ClickAt(form->Handle(), field.right - 8, field.top + 10); // the drop-down button
    ASSERT_TRUE(support::WaitFor([&] { return SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 3000));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(box, &info);
    int itemHeight = int(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0));
    RECT list{};
    GetWindowRect(info.hwndList, &list);
    // The middle of the third entry: two whole entries down and half of the next, past a margin of
    // 2. With entries 13 pixels high that is 2 + 26 + 6 = 34 below the list's top.
    POINT third{list.left + 20, list.top + 2 + itemHeight * 2 + itemHeight / 2};
    // The open list is a window of its own in screen coordinates, while ClickAt takes the form's;
    // the point may well lie outside the form's client area.
    ScreenToClient(form->Handle(), &third);
    support::ClickAt(form->Handle(), third.x, third.y);
    support::WaitFor([&] { return changes > 0; }, 3000);
    EXPECT_EQ(form->lcom.ItemIndex(), 2);
    EXPECT_EQ(form->lcom.Text(), L"COM3");
    // One choice alters both the entry and the text, yet must be reported once.
    EXPECT_EQ(changes, 1);
    support::SaveScreenshot(form->Handle(), "window-port-chosen");
}

// Checks nothing; it leaves a picture of the window as it looks at the start.
TEST_F(MainWindow, Screenshot) {
    Pump(300);
    support::SaveScreenshot(form->Handle(), "window-at-start");
}

} // namespace
