/*
 * Creates child windows and links each to its Control object through a window property.
 * CreateHandle sets the property, FromHandle reads it and Detach removes it, after which the
 * window no longer leads to the object.
 */
#include "control.h"

#include "error.h"
#include "form.h"

namespace forms {

static const wchar_t ControlProperty[] = L"forms.Control";

void RegisterWindowClass(const WindowClass& windowClass, const wchar_t* failure) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof registered;
    // The name alone decides: a later call with other settings under the same name keeps the class
    // first registered.
    if (GetClassInfoExW(instance, windowClass.name, &registered))
        return;
    registered.cbSize = sizeof registered;
    registered.style = windowClass.style;
    registered.lpfnWndProc = windowClass.procedure;
    registered.hInstance = instance;
    // IDC_ARROW, in the wide form LoadCursorW needs: the macro follows UNICODE, which may be unset.
    registered.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    registered.hbrBackground = windowClass.background;
    registered.hIcon = windowClass.icon;
    registered.lpszClassName = windowClass.name;
    if (RegisterClassExW(&registered) == 0)
        ThrowLastError(failure);
}

Control* Control::FromHandle(HWND window) {
    return static_cast<Control*>(GetPropW(window, ControlProperty));
}

void Control::CreateHandle(Form& parent, const wchar_t* windowClass, DWORD style, DWORD exStyle,
                           const Bounds& bounds, int tabOrder, const wchar_t* what,
                           const std::wstring& text) {
    const Scale& scale = parent.Scaling();
    if (tabOrder != NoTabStop)
        style |= WS_TABSTOP;
    // The object goes along as the creation parameter because the property is set only after this
    // returns; until then FromHandle gives null and handle_ is not yet set.
    handle_ =
        CreateWindowExW(exStyle, windowClass, text.c_str(), style | WS_CHILD | WS_VISIBLE, scale(bounds.left),
                        scale(bounds.top), scale(bounds.width), scale(bounds.height), parent.Handle(),
                        nullptr, GetModuleHandleW(nullptr), this);
    if (handle_ == nullptr)
        ThrowLastError(std::wstring(L"Cannot create the ") + what + L".");
    // A property, not GWLP_USERDATA: common controls keep their own data there.
    SetPropW(handle_, ControlProperty, this);
    // The tab order, handle and property are all in place before the form adopts the control.
    tabOrder_ = tabOrder;
    parent.Adopt(*this);
}

void Control::Detach() {
    // A control whose window was never created has nothing to untie. The handle itself is kept.
    if (handle_ != nullptr)
        RemovePropW(handle_, ControlProperty);
}

} // namespace forms
