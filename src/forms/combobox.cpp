#include "combobox.h"

#include "application.h"
#include "error.h"
#include "form.h"

#include <commctrl.h>

namespace forms {

namespace {

// What the box does to itself within a scope raises no change event; the flag is as before after it.
class QuietScope {
  public:
    explicit QuietScope(bool& quiet) : quiet_(quiet), was_(quiet) { quiet_ = true; }
    ~QuietScope() { quiet_ = was_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

  private:
    bool& quiet_;
    bool was_;
};

} // namespace

void ComboBox::Create(Form& parent, const ComboBoxDescription& description) {
    const Scale& scale = parent.Scaling();
    // A combo box is created as tall as its open list; the closed box sizes itself from the font.
    // Without version 6 of the common controls that height alone decides how many entries the open list
    // shows; with it, CB_SETMINVISIBLE does. Both are set, so either shows dropDownCount entries.
    int closedHeight = scale(description.bounds.height);
    Bounds open = description.bounds;
    // The open list's frame takes two pixels above and below the entries.
    open.height = description.bounds.height + description.dropDownCount * DesignTextHeight + 4;
    CreateHandle(parent, WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 0, open,
                 description.tabOrder, L"combo box");
    autoComplete_ = description.autoComplete;
    for (const wchar_t* item : description.items)
        if (SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)) < 0)
            throw Error(L"Cannot fill the combo box's list.");
    SendMessageW(Handle(), CB_SETMINVISIBLE, description.dropDownCount, 0);

    // The closed box takes the stored height. The frame around the field, and what CB_SETITEMHEIGHT
    // makes of a height, differ between systems, so the field is corrected by what the box turns out
    // to be until it fits.
    auto closedNow = [&] {
        RECT closed{};
        GetWindowRect(Handle(), &closed);
        return int(closed.bottom - closed.top);
    };
    int fieldHeight = int(SendMessageW(Handle(), CB_GETITEMHEIGHT, WPARAM(-1), 0));
    for (int attempt = 0; attempt < 3 && closedNow() != closedHeight; ++attempt) {
        fieldHeight += closedHeight - closedNow();
        if (fieldHeight <= 0)
            break;
        SendMessageW(Handle(), CB_SETITEMHEIGHT, WPARAM(-1), fieldHeight);
    }

    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(Handle(), &info) || info.hwndItem == nullptr)
        ThrowLastError(L"Cannot reach the combo box's edit field.");
    edit_ = info.hwndItem;
    if (!SetWindowSubclass(edit_, EditProc, 1, reinterpret_cast<DWORD_PTR>(this)))
        throw Error(L"Cannot attach to the combo box's edit field.");
    SetWindowTextW(Handle(), description.text);
    quiet_ = false;
}

int ComboBox::ItemIndex() const {
    return int(SendMessageW(Handle(), CB_GETCURSEL, 0, 0));
}

std::wstring ComboBox::Text() const {
    int length = GetWindowTextLengthW(Handle());
    std::wstring text(length + 1, L'\0');
    text.resize(GetWindowTextW(Handle(), text.data(), length + 1));
    return text;
}

void ComboBox::Changed() {
    if (!quiet_ && OnChange)
        OnChange(*this);
}

void ComboBox::Command(WORD code) {
    if (quiet_)
        return;
    if (code == CBN_SELCHANGE) {
        Changed();
    } else if (code == CBN_EDITCHANGE) {
        // An edit that no longer spells the chosen entry leaves no entry chosen.
        int index = ItemIndex();
        if (index >= 0) {
            if (ItemText(index) != Text())
                ClearSelectionKeepingText();
        }
        Changed();
    }
}

std::wstring ComboBox::ItemText(int index) const {
    int length = int(SendMessageW(Handle(), CB_GETLBTEXTLEN, index, 0));
    if (length <= 0)
        return {};
    std::wstring item(length + 1, L'\0');
    int copied = int(SendMessageW(Handle(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data())));
    item.resize(copied > 0 ? std::size_t(copied) : 0);
    return item;
}

void ComboBox::ClearSelectionKeepingText() {
    // CB_SETCURSEL with -1 also empties the field, so the text and caret are put back.
    std::wstring text = Text();
    DWORD start = 0, end = 0;
    SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    QuietScope quiet(quiet_);
    SendMessageW(Handle(), CB_SETCURSEL, WPARAM(-1), 0);
    SetWindowTextW(edit_, text.c_str());
    SendMessageW(edit_, EM_SETSEL, start, end);
}

bool ComboBox::TypeCharacter(wchar_t character) {
    if (character == L'\b') {
        // Every Backspace is a change: it gives up the chosen entry first, then edits as usual.
        {
            QuietScope quiet(quiet_);
            if (GetWindowTextLengthW(edit_) > 0)
                ClearSelectionKeepingText();
            DefSubclassProc(edit_, WM_CHAR, L'\b', 0);
        }
        Changed();
        return true;
    }
    if (!autoComplete_ || character < L' ')
        return false;

    DWORD start = 0, end = 0;
    SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    std::wstring typed = Text().substr(0, start) + character;
    int count = int(SendMessageW(Handle(), CB_GETCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        std::wstring item = ItemText(index);
        if (item.size() < typed.size() ||
            CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, item.c_str(), int(typed.size()),
                           typed.c_str(), int(typed.size())) != CSTR_EQUAL)
            continue;
        int previous = ItemIndex();
        {
            QuietScope quiet(quiet_);
            SendMessageW(Handle(), CB_SETCURSEL, index, 0);
            SendMessageW(edit_, EM_SETSEL, typed.size(), -1);
        }
        if (index != previous)
            Changed();
        return true;
    }
    return false;
}

LRESULT CALLBACK ComboBox::EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR self) {
    auto* box = reinterpret_cast<ComboBox*>(self);
    try {
        if (message == WM_CHAR && box->TypeCharacter(wchar_t(wParam)))
            return 0;
    } catch (...) {
        Application::HandleException();
        return 0;
    }
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, EditProc, 1);
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace forms
