#pragma once
// A child control: a window that its parent form destroys, so the object only borrows the handle.
#include "component.h"
#include "scale.h"

#include <windows.h>

#include <string>

namespace forms {

class Form;

// Where a control sits, in design pixels of its parent's client area.
struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A window class of the program's own, with the arrow cursor: registered at its first use and found
// registered after that.
struct WindowClass {
    const wchar_t* name = nullptr;
    WNDPROC procedure = nullptr;
    UINT style = 0;
    HBRUSH background = nullptr;
    HICON icon = nullptr;
};
// `failure` is the error a refusal raises, in the user's words.
void RegisterWindowClass(const WindowClass& windowClass, const wchar_t* failure);

// Controls with a tab order below zero are not tab stops.
constexpr int NoTabStop = -1;

class Control : public Component {
  public:
    HWND Handle() const { return handle_; }
    int TabOrder() const { return tabOrder_; }
    // The object that created `window`, or null for a window this layer did not make.
    static Control* FromHandle(HWND window);

  protected:
    friend class Form;
    // Makes the window and ties it to this object; raises an error naming `what` when Windows refuses.
    void CreateHandle(Form& parent, const wchar_t* windowClass, DWORD style, DWORD exStyle,
                      const Bounds& bounds, int tabOrder, const wchar_t* what, const std::wstring& text = {});
    // Unties the window from this object before the parent destroys it; messages it gets after that
    // reach no handler. A control that hands out objects of its own takes them back here.
    virtual void Detach();
    // WM_COMMAND and WM_NOTIFY sent to the parent about this control come back here.
    virtual void Command(WORD /*code*/) {}
    virtual LRESULT Notify(NMHDR& /*header*/) { return 0; }

  private:
    HWND handle_ = nullptr;
    int tabOrder_ = NoTabStop;
};

} // namespace forms
