/*
 * Builds a top-level window with its font, scale and hint window, then routes the window's
 * messages to controls, timers and events. A derived class calls CreateForm, creates its controls,
 * which are entered through Adopt, and ends with FinishCreate; Show comes after that. WindowProc
 * ties the window to its object and HandleMessage does the dispatching. The controls and timers
 * are held as plain pointers that the form does not own, so they must live until WM_DESTROY has
 * detached and stopped them. The font lives until WM_NCDESTROY.
 */
#include "form.h"

#include "application.h"
#include "control.h"
#include "error.h"
#include "timer.h"

#include <commctrl.h>

#include <algorithm>

namespace forms {

// The text height the screen gives the form's font decides the layout's scale.
static int MeasureTextHeight(HFONT font) {
    HDC screen = GetDC(nullptr);
    // Falling back to the design height gives a scale of 1, so the layout keeps its stored pixels.
    if (screen == nullptr)
        return DesignTextHeight;
    HGDIOBJ previous = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    bool measured = GetTextMetricsW(screen, &metrics) != 0;
    // The font must be out of the DC before the DC goes back to the system.
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return measured && metrics.tmHeight > 0 ? int(metrics.tmHeight) : DesignTextHeight;
}

// The fallback of 96 leaves a font height unchanged when CreateForm scales it.
static int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// Members of a derived class are already destructed here, so a form whose controls and handlers
// are such members is destroyed through Destroy beforehand; this call then does nothing.
Form::~Form() {
    Destroy();
}

// The order matters: the font gives the scale, and the scale gives the window's size, so the font
// exists before the window does.
void Form::CreateForm(const FormDescription& description) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WindowClass windowClass;
    windowClass.name = description.className;
    windowClass.procedure = WindowProc;
    // A class brush may be a system colour index plus one; the one keeps index 0 apart from a null
    // brush.
    windowClass.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    RegisterWindowClass(windowClass, L"Cannot register the window class.");

    LOGFONTW logFont{};
    // A height of -11 at 120 DPI becomes -14. The sign survives, and a negative height asks for
    // character height rather than cell height.
    logFont.lfHeight = MulDiv(description.fontHeight, ScreenDpi(), 96);
    logFont.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(logFont.lfFaceName, description.fontName, LF_FACESIZE);
    font_ = CreateFontIndirectW(&logFont);
    if (font_ == nullptr)
        ThrowLastError(L"Cannot create the window's font.");
    // With a measured height of 16, a design width of 260 becomes 260 * 16 / 13 = 320 pixels.
    scale_ = Scale(MeasureTextHeight(font_));

    // Without WS_VISIBLE the window stays hidden until Show, so its controls can be made and
    // centring done unseen.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    DWORD exStyle = WS_EX_CONTROLPARENT;
    if (description.toolWindow)
        exStyle |= WS_EX_TOOLWINDOW;
    if (description.stayOnTop)
        exStyle |= WS_EX_TOPMOST;
    // The description sizes the client area. AdjustWindowRectEx grows the rectangle outwards and
    // can make left and top negative, hence the differences passed as width and height below.
    RECT frame{0, 0, scale_(description.clientWidth), scale_(description.clientHeight)};
    if (!AdjustWindowRectEx(&frame, style, FALSE, exStyle))
        ThrowLastError(L"Cannot size the main window.");
    centred_ = description.centredOnScreen;

    // Passing `this` lets WindowProc set handle_ at WM_NCCREATE, before this call returns.
    handle_ = CreateWindowExW(exStyle, description.className, description.caption, style, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                              nullptr, instance, this);
    if (handle_ == nullptr)
        ThrowLastError(L"Cannot create the main window.");

    if (description.showHints) {
        // The form owns the hint window, so Windows destroys it along with the form. With
        // showHints off, tooltip_ stays null and SetHint does nothing.
        tooltip_ =
            CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr, instance, nullptr);
        if (tooltip_ == nullptr)
            ThrowLastError(L"Cannot create the hint window.");
    }
}

// The control's window must exist by now, as it is sent the font at once. The font still belongs
// to the form.
void Form::Adopt(Control& control) {
    controls_.push_back(&control);
    SendMessageW(control.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

void Form::FinishCreate() {
    // Tab and Shift+Tab follow the z-order of the children, so the z-order is laid out as the tab order.
    std::vector<Control*> stops;
    for (Control* control : controls_)
        if (control->TabOrder() != NoTabStop)
            stops.push_back(control);
    // A stable sort keeps controls with equal tab orders in the order they were adopted.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Control* a, const Control* b) { return a->TabOrder() < b->TabOrder(); });
    // The first stop goes to the top and each later one directly below its predecessor: tab orders
    // 2, 0, 1 end up as 0, 1, 2 from the top down.
    HWND after = HWND_TOP;
    for (Control* control : stops) {
        SetWindowPos(control->Handle(), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = control->Handle();
    }
    // Show gives the focus to this control the first time.
    if (!stops.empty())
        lastFocus_ = stops.front()->Handle();
    // Last, so that the handler finds the tab order and the first focus settled.
    if (OnCreate)
        OnCreate(*this);
}

void Form::SetHint(const Control& control, const std::wstring& text) {
    if (tooltip_ == nullptr)
        return;
    std::vector<HWND> windows{control.Handle()};
    // A combo box with an edit field gets the mouse in its child, so the hint must sit on both.
    for (HWND child = GetWindow(control.Handle(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        windows.push_back(child);
    for (HWND window : windows) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // uId holds a window handle rather than a number, and the hint window watches that
        // window's mouse messages itself, so the form relays nothing.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = handle_;
        tool.uId = reinterpret_cast<UINT_PTR>(window);
        tool.lpszText = const_cast<wchar_t*>(text.c_str());
        if (!SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)))
            throw Error(L"Cannot attach the hint to a control.");
    }
}

// The first id is 1, which leaves 0 in Timer::id_ to mean "not running".
void Form::StartTimer(Timer& timer, UINT interval) {
    // Ids only grow, so a timer started after another stopped never takes an id still in use.
    UINT_PTR id = ++lastTimerId_;
    if (SetTimer(handle_, id, interval, nullptr) == 0)
        ThrowLastError(L"Cannot start the window's timer.");
    // Recorded only after SetTimer has succeeded, so a failed start leaves no entry behind.
    timer.id_ = id;
    timers_[id] = &timer;
}

// Harmless for a timer that is not running: id 0 is never a key in the map, so nothing is erased.
void Form::StopTimer(Timer& timer) {
    if (timer.id_ != 0 && handle_ != nullptr)
        KillTimer(handle_, timer.id_);
    timers_.erase(timer.id_);
    timer.id_ = 0;
}

void Form::PlaceAtFirstShow() {
    if (shownOnce_)
        return;
    // Set even for a form that is not centred; later calls leave the window where the user has
    // moved it.
    shownOnce_ = true;
    if (!centred_)
        return;
    RECT window{};
    GetWindowRect(handle_, &window);
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    // On a screen 1920 pixels wide, a window of 400 gets left = (1920 - 400) / 2 = 760.
    int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Show() {
    // Placed while still hidden, so the window does not appear in one spot and jump to another.
    PlaceAtFirstShow();
    ShowWindow(handle_, SW_SHOW);
    if (lastFocus_ != nullptr)
        SetFocus(lastFocus_);
}

// May be called repeatedly: WM_NCDESTROY clears handle_ and sets destroyed_.
void Form::Destroy() {
    if (handle_ != nullptr && !destroyed_)
        DestroyWindow(handle_);
}

LRESULT CALLBACK Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<Form*>(create->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE or after WM_NCDESTROY have no object to go to.
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // The last message a window gets. The child windows are gone by now, so nothing draws with the
    // font any more and it can be deleted.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->handle_ = nullptr;
        form->destroyed_ = true;
        DeleteObject(form->font_);
        form->font_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // An exception must not unwind through the system code that called this procedure, so it is
    // reported here.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (...) {
        Application::HandleException();
        return 0;
    }
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // A command from a control carries its handle in lParam; menus and accelerators send 0 there.
    case WM_COMMAND:
        if (lParam != 0)
            if (Control* control = Control::FromHandle(reinterpret_cast<HWND>(lParam)))
                control->Command(HIWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // The sender gets the control's own result, since some notifications act on the answer.
        if (Control* control = Control::FromHandle(header->hwndFrom))
            return control->Notify(*header);
        return 0;
    }
    case WM_TIMER: {
        // KillTimer does not withdraw a WM_TIMER already posted, so a tick may carry an id that is
        // no longer in the map; it is ignored.
        auto found = timers_.find(wParam);
        if (found != timers_.end() && found->second->OnTimer)
            found->second->OnTimer(*found->second);
        return 0;
    }
    case WM_ACTIVATE:
        // Windows does not give a plain window's focus back to the control that had it.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(handle_, focus))
                lastFocus_ = focus;
        } else if (lastFocus_ != nullptr && IsWindow(lastFocus_)) {
            SetFocus(lastFocus_);
            // Returning here skips DefWindowProcW, which would move the focus to the form itself.
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closing ends the message loop, and the window is destroyed after the loop has returned: hidden
        // now so the user sees it go at once.
        ShowWindow(handle_, SW_HIDE);
        PostQuitMessage(0);
        // DefWindowProcW would destroy the window on WM_CLOSE, so the message stops here.
        return 0;
    case WM_DESTROY: {
        // No tick may reach a handler once the destruction event has run.
        auto timers = timers_;
        // Walks a copy because StopTimer erases from timers_.
        for (auto& [id, timer] : timers)
            StopTimer(*timer);
        if (OnDestroy)
            OnDestroy(*this);
        // After the event, so that its handler can still reach the controls, whose windows outlast
        // the parent's WM_DESTROY.
        for (Control* control : controls_)
            control->Detach();
        return 0;
    }
    }
    return DefWindowProcW(handle_, message, wParam, lParam);
}

} // namespace forms
