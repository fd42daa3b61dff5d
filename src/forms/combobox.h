#pragma once
// A drop-down combo box with an editable field. Typed text completes to the first entry that begins
// with it; OnChange reports every change of the field or of the chosen entry made by the user.
#include "control.h"

#include <string>
#include <vector>

namespace forms {

struct ComboBoxDescription {
    Bounds bounds;
    int tabOrder = 0;
    std::vector<const wchar_t*> items;
    const wchar_t* text = L"";
    int dropDownCount = 8;
    bool autoComplete = true;
};

class ComboBox : public Control {
  public:
    void Create(Form& parent, const ComboBoxDescription& description);
    // -1 when no entry is chosen.
    int ItemIndex() const;
    std::wstring Text() const;
    // The text of the entry at `index`; empty when there is none.
    std::wstring ItemText(int index) const;
    HWND EditHandle() const { return edit_; }

    Event OnChange;

  private:
    void Command(WORD code) override;
    static LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR self);
    // Returns true when the key was used up here.
    bool TypeCharacter(wchar_t character);
    void ClearSelectionKeepingText();
    void Changed();

    HWND edit_ = nullptr;
    bool autoComplete_ = true;
    bool quiet_ = true; // no events while the box is built or changed by this class itself
};

} // namespace forms
