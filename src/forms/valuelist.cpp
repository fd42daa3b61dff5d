/*
 * Implements a two-column grid that keeps its own cells, draws itself and answers the keyboard,
 * the mouse, the clipboard and screen readers. Messages reach HandleMessage through WindowProc.
 * SetCell and SetRow change the state, invalidate just the cells affected and announce the change;
 * the drawing follows with the next WM_PAINT. CellRect is the one source of the geometry for
 * painting and invalidating, and RowAt is its inverse for clicks. The accessible object is made on
 * the first request for it and released in Detach, before the window goes.
 */
#include "valuelist.h"

#include "accessible.h"
#include "application.h"
#include "error.h"
#include "form.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace forms {

static const wchar_t ValueListClass[] = L"forms.ValueList";

void ValueList::Create(Form& parent, const ValueListDescription& description) {
    cells_.clear();
    // The titles take row 0, so the first key is row 1.
    cells_.push_back({description.keyTitle, description.valueTitle});
    for (const wchar_t* key : description.keys)
        cells_.push_back({key, L""});
    keyWidth_ = parent.Scaling()(description.keyColumnWidth);
    rowHeight_ = parent.Scaling()(description.rowHeight);
    // With no keys the current row is 0, which Paint never highlights.
    row_ = cells_.size() > 1 ? 1 : 0;
    WindowClass windowClass;
    windowClass.name = ValueListClass;
    windowClass.procedure = WindowProc;
    windowClass.style = CS_DBLCLKS;
    RegisterWindowClass(windowClass, L"Cannot register the value list's window class.");
    CreateHandle(parent, ValueListClass, 0, WS_EX_CLIENTEDGE, description.bounds, description.tabOrder,
                 L"value list");
}

// A row outside the list, negative ones included, makes at() throw std::out_of_range. A column
// other than 0 means the value.
const std::wstring& ValueList::Cell(int column, int row) const {
    const RowCells& cells = cells_.at(row);
    return column == 0 ? cells.key : cells.value;
}

void ValueList::SetCell(int column, int row, const std::wstring& text) {
    RowCells& cells = cells_.at(row);
    std::wstring& cell = column == 0 ? cells.key : cells.value;
    // Rewriting the same text causes neither a repaint nor an announcement, so a caller may
    // refresh all cells freely.
    if (cell == text)
        return;
    cell = text;
    RECT rect = CellRect(column, row);
    InvalidateRect(Handle(), &rect, FALSE);
    // A key is its row's accessible name and a value its accessible value, hence the two events.
    Announce(column == 0 ? EVENT_OBJECT_NAMECHANGE : EVENT_OBJECT_VALUECHANGE, row);
}

RECT ValueList::CellRect(int column, int row) const {
    RECT client{};
    GetClientRect(Handle(), &client);
    // One pixel of grid line follows each row: at a row height of 16, row 2 covers y 34 to 49 and
    // its line lies at 50.
    int top = row * (rowHeight_ + 1);
    if (column == 0)
        return RECT{0, top, keyWidth_, top + rowHeight_};
    // The value column runs to the last grid line at the right edge.
    return RECT{keyWidth_ + 1, top, std::max(keyWidth_ + 1, int(client.right) - 1), top + rowHeight_};
}

// A grid line counts to the row above it: at a row height of 16, y = 16 gives 0 and y = 17 gives
// 1. Negative y is caught first because division would round -5 to row 0. The result can lie past
// the last row, so the caller checks it.
int ValueList::RowAt(int y) const {
    return y < 0 ? -1 : y / (rowHeight_ + 1);
}

void ValueList::SetRow(int row) {
    // Clamping lets the key handlers pass a row beyond either end; the title row is never
    // selected.
    row = std::clamp(row, 1, RowCount() - 1);
    if (row == row_)
        return;
    // Only value cells show the selection, so the key column needs no repaint.
    RECT before = CellRect(1, row_), after = CellRect(1, row);
    row_ = row;
    InvalidateRect(Handle(), &before, FALSE);
    InvalidateRect(Handle(), &after, FALSE);
    Announce(EVENT_OBJECT_SELECTION, row_);
    // A focus event without the keyboard focus would draw a screen reader away from the control in
    // use.
    if (GetFocus() == Handle())
        Announce(EVENT_OBJECT_FOCUS, row_);
}

void ValueList::Announce(DWORD event, int row) const {
    if (Handle() != nullptr)
        NotifyWinEvent(event, Handle(), OBJID_CLIENT, AccessibleTable::ChildOfRow(row));
}

// Includes the title row and ends every line with a line break, whereas CopyToClipboard leaves out
// both the titles and the last break.
std::wstring ValueList::Contents() const {
    std::wstring text;
    for (const RowCells& cells : cells_)
        text += cells.key + L'\t' + cells.value + L"\r\n";
    return text;
}

namespace {

// Frees the block on every early exit, up to the point where the clipboard takes it over.
struct GlobalFreer {
    void operator()(void* memory) const { GlobalFree(memory); }
};

// Closes the clipboard even when an exception leaves the function; while it stays open no other
// program can use it.
struct OpenedClipboard {
    ~OpenedClipboard() { CloseClipboard(); }
};

} // namespace

// The key rows, not the title row: one "key<TAB>value" line each, so a spreadsheet takes two columns.
void ValueList::CopyToClipboard() const {
    std::wstring text;
    for (int row = 1; row < RowCount(); ++row) {
        if (row > 1)
            text += L"\r\n";
        text += cells_[row].key + L'\t' + cells_[row].value;
    }
    // CF_UNICODETEXT must end in a null, so the terminator is counted and copied too.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // SetClipboardData requires movable memory.
    std::unique_ptr<void, GlobalFreer> memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (memory == nullptr)
        ThrowLastError(L"Cannot copy the values to the clipboard.");
    void* locked = GlobalLock(memory.get());
    if (locked == nullptr)
        ThrowLastError(L"Cannot copy the values to the clipboard.");
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(memory.get());

    // Opened only once the text is ready, so a failed allocation leaves the old clipboard contents
    // alone.
    if (!OpenClipboard(Handle()))
        ThrowLastError(L"Cannot copy the values: another program is using the clipboard. Try again.");
    OpenedClipboard opened;
    if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr)
        ThrowLastError(L"Cannot copy the values to the clipboard.");
    // The clipboard owns the text from here on.
    memory.release();
}

LRESULT ValueList::AccessibleObject(WPARAM wParam, LPARAM lParam) {
    // The object id is 32 bits; whether a sender sign-extends it into lParam varies.
    if (DWORD(lParam) != DWORD(OBJID_CLIENT))
        return DefWindowProcW(Handle(), WM_GETOBJECT, wParam, lParam);
    if (!comStarted_) {
        // Handing the object out marshals it, and marshalling needs COM on this thread.
        HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // RPC_E_CHANGED_MODE means COM already runs on this thread in another mode. That will do,
        // but the call added no reference, so comStarted_ stays false and CoUninitialize is not
        // called for it.
        if (FAILED(started) && started != RPC_E_CHANGED_MODE)
            return LRESULT(started);
        comStarted_ = SUCCEEDED(started);
    }
    // Made once and reused for later requests; the list keeps its own reference until
    // ReleaseAccessible.
    if (accessible_ == nullptr)
        accessible_ = new AccessibleTable(*this);
    // MinGW's oleacc import library exports IID_IAccessible as a code stub, not the GUID.
    return LresultFromObject(__uuidof(IAccessible), wParam, accessible_);
}

// The accessible object goes before the window: a screen reader that still holds it is told it is
// disconnected instead of calling into a list that is gone.
void ValueList::Detach() {
    ReleaseAccessible();
    Control::Detach();
}

void ValueList::ReleaseAccessible() {
    if (accessible_ != nullptr) {
        // Clients may hold references that outlive this Release, so the object is cut off from the
        // list first.
        accessible_->Disconnect();
        accessible_->Release();
        accessible_ = nullptr;
    }
    // COM ends after the object has been released, and only if AccessibleObject started it.
    if (comStarted_) {
        CoUninitialize();
        comStarted_ = false;
    }
}

// Opaque output of an empty text fills the rectangle with the background colour, so no brush is
// needed.
static void Fill(HDC dc, const RECT& rect, int colour) {
    SetBkColor(dc, GetSysColor(colour));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void ValueList::Paint(HDC dc, const RECT& client) {
    // A stock font serves until WM_SETFONT brings one.
    HGDIOBJ oldFont = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    // Grid lines: what is not a cell.
    Fill(dc, client, COLOR_BTNFACE);
    bool focused = GetFocus() == Handle();
    for (int row = 0; row < RowCount(); ++row) {
        for (int column = 0; column < 2; ++column) {
            RECT rect = CellRect(column, row);
            bool fixed = row == 0 || column == 0;
            // The highlight covers the value cell only; key cells count as fixed.
            bool current = !fixed && row == row_;
            if (fixed) {
                Fill(dc, rect, COLOR_BTNFACE);
                DrawEdge(dc, &rect, BDR_RAISEDINNER, BF_RECT);
            } else {
                Fill(dc, rect, current ? COLOR_HIGHLIGHT : COLOR_WINDOW);
            }
            SetTextColor(dc, GetSysColor(current ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            RECT textRect{rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom};
            const std::wstring& text = Cell(column, row);
            DrawTextW(dc, text.c_str(), int(text.size()), &textRect,
                      DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
            // The highlight stays without the focus; the dotted frame shows that the list has it.
            if (current && focused)
                DrawFocusRect(dc, &rect);
        }
    }
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK ValueList::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* list = static_cast<ValueList*>(Control::FromHandle(window));
    // Messages outside the time the object is attached to the window get the default treatment.
    if (list == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    try {
        return list->HandleMessage(message, wParam, lParam);
    } catch (...) {
        Application::HandleException();
        return 0;
    }
}

LRESULT ValueList::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = Handle();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        // Drawn off screen first, so a tick that rewrites every value does not flicker.
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
        if (memory != nullptr && bitmap != nullptr) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            Paint(memory, client);
            BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
            // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
            // first.
            SelectObject(memory, old);
        } else {
            Paint(dc, client);
        }
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        if (memory != nullptr)
            DeleteDC(memory);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased: Paint covers the whole client area, and erasing first
        // would flicker.
        return 1;
    case WM_GETDLGCODE:
        // Keeps the arrow keys for the list in dialog navigation, while Tab still moves on to the
        // next control.
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(window);
        // The cast to short keeps the sign of a y above the client area.
        int row = RowAt(short(HIWORD(lParam)));
        if (row >= 1 && row < RowCount())
            SetRow(row);
        return 0;
    }
    case WM_KEYDOWN: {
        // One less than the number of key rows: with 9 keys RowCount is 10 and a page is 8, so
        // Page Down from row 1 lands on row 9.
        int page = RowCount() - 2;
        // Alt must be up because AltGr arrives as Ctrl+Alt.
        if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
            CopyToClipboard();
            return 0;
        }
        switch (wParam) {
        case VK_UP:
            SetRow(row_ - 1);
            return 0;
        case VK_DOWN:
            SetRow(row_ + 1);
            return 0;
        case VK_PRIOR:
            SetRow(row_ - page);
            return 0;
        case VK_NEXT:
            SetRow(row_ + page);
            return 0;
        case VK_HOME:
            SetRow(1);
            return 0;
        case VK_END:
            SetRow(RowCount() - 1);
            return 0;
        }
        break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        // The dotted frame comes or goes with the focus, so the current value cell is redrawn.
        RECT rect = CellRect(1, row_);
        InvalidateRect(window, &rect, FALSE);
        // The system announces the window; a screen reader wants the row within it.
        if (message == WM_SETFOCUS)
            Announce(EVENT_OBJECT_FOCUS, row_);
        return 0;
    }
    case WM_GETOBJECT:
        return AccessibleObject(wParam, lParam);
    case WM_SETFONT:
        // The font is borrowed from the sender and never deleted here.
        font_ = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_GETTEXTLENGTH:
        return LRESULT(Contents().size());
    case WM_GETTEXT: {
        if (wParam == 0)
            return 0;
        std::wstring text = Contents();
        // wParam counts the terminator: a buffer of 5 takes 4 characters and the null, and the
        // result is 4.
        size_t count = std::min<size_t>(text.size(), wParam - 1);
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        std::copy_n(text.data(), count, out);
        out[count] = L'\0';
        return LRESULT(count);
    }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace forms
