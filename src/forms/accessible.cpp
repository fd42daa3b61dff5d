/*
 * Answers MSAA calls about a value list by translating between child ids and row numbers, reading
 * keys from column 0 and values from column 1. Methods that need the list first pass Ready or
 * ReadyFor, which clear the out-values and stop the call once Disconnect has dropped the list
 * pointer. ReadyFor turns the child id into a row through RowOf; rows travel back through
 * ChildOfRow and SetChild. Where there is nothing to report, the answer is usually S_FALSE with
 * the out-value left cleared. The object lives by its reference count and only borrows the list,
 * so Disconnect must run before the list is destroyed.
 */
#include "accessible.h"

#include "valuelist.h"

#include <string>

namespace forms {

namespace {

// VariantInit overwrites without freeing, which suits an out-parameter: the client may pass it
// uninitialised, and VariantClear would act on whatever it held.
void SetEmpty(VARIANT* variant) {
    VariantInit(variant);
    variant->vt = VT_EMPTY;
}

void SetChild(VARIANT* variant, LONG child) {
    VariantInit(variant);
    variant->vt = VT_I4;
    variant->lVal = child;
}

// The explicit length keeps any embedded null characters. An empty text still gives a non-null,
// zero-length BSTR, so null can only mean that memory ran out. The client frees the string.
HRESULT Text(const std::wstring& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

AccessibleTable::AccessibleTable(ValueList& list) : list_(&list) {
}

void AccessibleTable::Disconnect() {
    // Cleared before the stubs are released, so that a call arriving from then on gets
    // CO_E_OBJNOTCONNECTED. The caller needs a reference of its own across this call, since the
    // stubs' references go away in it.
    list_ = nullptr;
    // Stubs held for clients in other processes keep references; this releases them.
    CoDisconnectObject(static_cast<IAccessible*>(this), 0);
}

HRESULT AccessibleTable::QueryInterface(REFIID id, void** object) {
    if (object == nullptr)
        return E_POINTER;
    // The three interfaces share one pointer, which keeps COM's rule that an object has a single
    // IUnknown identity. The reference added here belongs to the caller.
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) ||
        IsEqualIID(id, __uuidof(IAccessible))) {
        *object = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG AccessibleTable::AddRef() {
    return ULONG(InterlockedIncrement(&references_));
}

// The count starts at 1 for the creator, who must release it like a client. The destructor is
// private, so the object ends here, and the count is kept in a local because the member is gone
// after the delete.
ULONG AccessibleTable::Release() {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0)
        delete this;
    return ULONG(left);
}

// Clients reach the object through IAccessible's own methods; late binding by name is not offered.
HRESULT AccessibleTable::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT AccessibleTable::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT AccessibleTable::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT AccessibleTable::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// Needs a connected list unless the id is the table's own or of the wrong type, so callers check
// Ready first. With 5 rows, child 3 gives row 2, while child 6 would be row 5 and is refused;
// child 0 is the table.
int AccessibleTable::RowOf(const VARIANT& child) const {
    if (child.vt != VT_I4)
        return InvalidRow;
    if (child.lVal == CHILDID_SELF)
        return SelfRow;
    int row = int(child.lVal) - 1;
    return row >= 0 && row < list_->RowCount() ? row : InvalidRow;
}

void AccessibleTable::Clear(VARIANT* variant) {
    SetEmpty(variant);
}

// GetFocus sees only the calling thread's windows, so this holds only on the thread that owns the
// list's window.
bool AccessibleTable::HasFocus() const {
    return GetFocus() == list_->Handle();
}

HRESULT AccessibleTable::get_accParent(IDispatch** parent) {
    if (HRESULT ready = Ready(parent); ready != S_OK)
        return ready;
    // The parent is the system's object for the list's own window, frame and all.
    return AccessibleObjectFromWindow(list_->Handle(), DWORD(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(parent));
}

HRESULT AccessibleTable::get_accChildCount(long* count) {
    if (HRESULT ready = Ready(count); ready != S_OK)
        return ready;
    *count = list_->RowCount();
    return S_OK;
}

HRESULT AccessibleTable::get_accChild(VARIANT child, IDispatch** object) {
    if (HRESULT ready = Ready(object); ready != S_OK)
        return ready;
    // The rows are simple elements: they are reached through the table, not as objects of their own.
    return RowOf(child) >= 0 ? S_FALSE : E_INVALIDARG;
}

// A row's name is its key, its value the value cell; the table itself has neither.
HRESULT AccessibleTable::CellText(VARIANT child, int column, BSTR* text) {
    int row;
    if (HRESULT ready = ReadyFor(child, row, text); ready != S_OK)
        return ready;
    // The text was already cleared by ReadyFor, so the client gets a null string with S_FALSE.
    if (row == SelfRow)
        return S_FALSE;
    return Text(list_->Cell(column, row), text);
}

// Descriptions, help and shortcuts: the table and its rows have none.
HRESULT AccessibleTable::NoText(VARIANT child, BSTR* text) {
    // The row is not used, but ReadyFor still has to refuse a bad child id and a disconnected
    // list.
    int row;
    HRESULT ready = ReadyFor(child, row, text);
    return ready != S_OK ? ready : S_FALSE;
}

HRESULT AccessibleTable::get_accName(VARIANT child, BSTR* name) {
    return CellText(child, 0, name);
}

HRESULT AccessibleTable::get_accValue(VARIANT child, BSTR* value) {
    return CellText(child, 1, value);
}

HRESULT AccessibleTable::get_accDescription(VARIANT child, BSTR* description) {
    return NoText(child, description);
}

HRESULT AccessibleTable::get_accRole(VARIANT child, VARIANT* role) {
    int row;
    if (HRESULT ready = ReadyFor(child, row, role); ready != S_OK)
        return ready;
    SetChild(role, row == SelfRow ? ROLE_SYSTEM_TABLE : ROLE_SYSTEM_ROW);
    return S_OK;
}

HRESULT AccessibleTable::get_accState(VARIANT child, VARIANT* state) {
    int row;
    if (HRESULT ready = ReadyFor(child, row, state); ready != S_OK)
        return ready;
    // The title row, row 0, matches neither branch below and keeps just these base flags: it can
    // be read but not focused or selected.
    LONG flags = STATE_SYSTEM_READONLY;
    HWND window = list_->Handle();
    if (!IsWindowVisible(window))
        flags |= STATE_SYSTEM_INVISIBLE;
    if (row == SelfRow) {
        flags |= STATE_SYSTEM_FOCUSABLE;
        if (HasFocus())
            flags |= STATE_SYSTEM_FOCUSED;
    } else if (row > 0) {
        flags |= STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_SELECTABLE;
        // The current row is drawn highlighted whether or not the list has the focus.
        if (row == list_->Row()) {
            flags |= STATE_SYSTEM_SELECTED;
            if (HasFocus())
                flags |= STATE_SYSTEM_FOCUSED;
        }
    }
    SetChild(state, flags);
    return S_OK;
}

HRESULT AccessibleTable::get_accHelp(VARIANT child, BSTR* help) {
    return NoText(child, help);
}

// Skips Ready, so null out-pointers are tolerated and the answer is the same after Disconnect.
HRESULT AccessibleTable::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
    if (file != nullptr)
        *file = nullptr;
    if (topic != nullptr)
        *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleTable::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
    return NoText(child, shortcut);
}

HRESULT AccessibleTable::get_accFocus(VARIANT* child) {
    if (HRESULT ready = Ready(child); ready != S_OK)
        return ready;
    // Without the focus the VARIANT stays VT_EMPTY, which tells the client that no part of the
    // table has it. With it, the current row is reported rather than the table.
    if (!HasFocus())
        return S_FALSE;
    SetChild(child, ChildOfRow(list_->Row()));
    return S_OK;
}

HRESULT AccessibleTable::get_accSelection(VARIANT* children) {
    if (HRESULT ready = Ready(children); ready != S_OK)
        return ready;
    // Unlike the focus, the selection is reported even when another window has the keyboard,
    // matching STATE_SYSTEM_SELECTED in get_accState.
    SetChild(children, ChildOfRow(list_->Row()));
    return S_OK;
}

HRESULT AccessibleTable::get_accDefaultAction(VARIANT child, BSTR* action) {
    int row;
    HRESULT ready = ReadyFor(child, row, action);
    return ready != S_OK ? ready : S_FALSE;
}

// A screen reader may move the current row as the mouse and the arrow keys do; nothing else changes.
HRESULT AccessibleTable::accSelect(long flags, VARIANT child) {
    if (HRESULT ready = Ready(); ready != S_OK)
        return ready;
    int row = RowOf(child);
    // Below 1 lie the title row (0), the table (-1) and an invalid id (-2). Extending, adding or
    // removing a selection is refused, as there is one current row. Either accepted flag moves
    // that row, so SELFLAG_TAKEFOCUS alone does so too.
    if (row < 1 || (flags & ~(SELFLAG_TAKEFOCUS | SELFLAG_TAKESELECTION)) != 0 || flags == 0)
        return E_INVALIDARG;
    if (flags & SELFLAG_TAKEFOCUS)
        SetFocus(list_->Handle());
    list_->SetRow(row);
    return S_OK;
}

HRESULT AccessibleTable::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
    int row;
    if (HRESULT ready = ReadyFor(child, row, left, top, width, height); ready != S_OK)
        return ready;
    RECT rect{};
    if (row == SelfRow) {
        GetClientRect(list_->Handle(), &rect);
    } else {
        // A row spans from the left of its key cell to the right of its value cell, including any
        // gap between the two.
        RECT key = list_->CellRect(0, row), value = list_->CellRect(1, row);
        rect = RECT{key.left, key.top, value.right, value.bottom};
    }
    // The RECT is converted as two points, from client to screen coordinates, which MSAA expects.
    // Width and height are taken only afterwards.
    MapWindowPoints(list_->Handle(), nullptr, reinterpret_cast<POINT*>(&rect), 2);
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
}

HRESULT AccessibleTable::accNavigate(long direction, VARIANT start, VARIANT* end) {
    int row;
    if (HRESULT ready = ReadyFor(start, row, end); ready != S_OK)
        return ready;
    // With 3 rows last is 2: going next from row 1 gives row 2, returned as child 3, and going
    // next from row 2 gives S_FALSE.
    int last = list_->RowCount() - 1;
    int to = InvalidRow;
    switch (direction) {
    case NAVDIR_FIRSTCHILD:
    case NAVDIR_LASTCHILD:
        if (row != SelfRow)
            return E_INVALIDARG;
        to = direction == NAVDIR_FIRSTCHILD ? 0 : last;
        break;
    case NAVDIR_NEXT:
    case NAVDIR_DOWN:
        if (row == SelfRow)
            return S_FALSE;
        to = row < last ? row + 1 : InvalidRow;
        break;
    case NAVDIR_PREVIOUS:
    case NAVDIR_UP:
        if (row == SelfRow)
            return S_FALSE;
        to = row > 0 ? row - 1 : InvalidRow;
        break;
    case NAVDIR_LEFT:
    case NAVDIR_RIGHT:
        return S_FALSE;
    default:
        return E_INVALIDARG;
    }
    // The test on last covers an empty list, where first child would give row 0 and last child -1;
    // neither equals InvalidRow, yet no such row exists.
    if (to == InvalidRow || last < 0)
        return S_FALSE;
    SetChild(end, ChildOfRow(to));
    return S_OK;
}

HRESULT AccessibleTable::accHitTest(long x, long y, VARIANT* child) {
    if (HRESULT ready = Ready(child); ready != S_OK)
        return ready;
    HWND window = list_->Handle();
    POINT point{x, y};
    // The client passes screen coordinates, while CellRect and the client rectangle are relative
    // to the window.
    ScreenToClient(window, &point);
    RECT client{};
    GetClientRect(window, &client);
    if (!PtInRect(&client, point))
        return S_FALSE;
    // The search starts at the title row, so a hit there answers child 1. PtInRect leaves out the
    // right and bottom edges, so a point on a shared edge belongs to the lower row.
    for (int row = 0; row < list_->RowCount(); ++row) {
        RECT key = list_->CellRect(0, row), value = list_->CellRect(1, row);
        RECT whole{key.left, key.top, value.right, value.bottom};
        if (PtInRect(&whole, point)) {
            SetChild(child, ChildOfRow(row));
            return S_OK;
        }
    }
    // A grid line between the rows belongs to the table, not to a row.
    SetChild(child, CHILDID_SELF);
    return S_OK;
}

// A bad child or a dropped list is reported first; a valid child then learns that it has no
// default action.
HRESULT AccessibleTable::accDoDefaultAction(VARIANT child) {
    int row;
    HRESULT ready = ReadyFor(child, row);
    return ready != S_OK ? ready : DISP_E_MEMBERNOTFOUND;
}

// The list is display only.
HRESULT AccessibleTable::put_accName(VARIANT, BSTR) {
    return E_NOTIMPL;
}

HRESULT AccessibleTable::put_accValue(VARIANT, BSTR) {
    return E_NOTIMPL;
}

} // namespace forms
