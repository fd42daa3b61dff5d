/*
 * Lets tests see a window as assistive software does, through IAccessible, and offers helpers for
 * the clipboard and for Ctrl shortcuts. A ComApartment has to live on the thread while an
 * AccessibleWindow is in use. Item gathers the properties of one element, and Children and Tree
 * are built on it. The event recorder keeps its state in variables of this file, so only one can
 * be at work at a time, and its events arrive only while the thread handles messages.
 */
#include "accessibility.h"

#include "support.h"

#include <stdexcept>

namespace support {

// A thread already initialised in the same mode answers S_FALSE, which counts as success and still
// needs its own CoUninitialize. After a throw the destructor does not run, so the calls stay
// paired.
ComApartment::ComApartment() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        throw std::runtime_error("cannot start COM on the test's thread");
}

ComApartment::~ComApartment() {
    CoUninitialize();
}

// Wraps a child id the way IAccessible expects it; CHILDID_SELF, which is 0, means the object
// itself.
VARIANT Child(LONG child) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = child;
    return variant;
}

namespace {

// Takes over the string and frees it, so the caller must not use it afterwards. A null string
// gives an empty text.
std::wstring Take(BSTR text) {
    std::wstring taken = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return taken;
}

// Gives -1 for an answer that is not a number, such as the empty one when no element has the
// focus.
LONG ChildOf(const VARIANT& variant) {
    return variant.vt == VT_I4 ? variant.lVal : -1;
}

std::string RoleName(LONG role) {
    wchar_t text[64] = {};
    GetRoleTextW(DWORD(role), text, 64);
    return Utf8(text);
}

std::string StateNames(LONG state) {
    std::string names;
    // GetStateTextW names one state at a time, so the bits are tried from the lowest up. Focused
    // (0x4) with focusable (0x100000) gives both names in that order, parted by a comma.
    for (LONG bit = 1; bit != 0 && bit <= STATE_SYSTEM_VALID; bit <<= 1) {
        if (!(state & bit))
            continue;
        wchar_t text[64] = {};
        GetStateTextW(DWORD(bit), text, 64);
        names += (names.empty() ? "" : ", ") + Utf8(text);
    }
    return names;
}

} // namespace

// Keeps the result code for the caller. After a failure there is no object, and the query methods
// need one, so the code must be checked first.
AccessibleWindow::AccessibleWindow(HWND window) {
    result_ = AccessibleObjectFromWindow(window, DWORD(OBJID_CLIENT), __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&object_));
    if (FAILED(result_))
        object_ = nullptr;
}

AccessibleWindow::~AccessibleWindow() {
    if (object_ != nullptr)
        object_->Release();
}

AccessibleItem AccessibleWindow::Item(LONG child) const {
    AccessibleItem item;
    item.child = child;
    VARIANT id = Child(child);
    BSTR text = nullptr;
    if (object_->get_accName(id, &text) == S_OK)
        item.name = Take(text);
    // The first string has been freed by Take, so the pointer is cleared before it is used again.
    text = nullptr;
    if (object_->get_accValue(id, &text) == S_OK)
        item.value = Take(text);
    VARIANT answer;
    VariantInit(&answer);
    if (object_->get_accRole(id, &answer) == S_OK)
        item.role = ChildOf(answer);
    VariantInit(&answer);
    if (object_->get_accState(id, &answer) == S_OK)
        item.state = ChildOf(answer);
    long left = 0, top = 0, width = 0, height = 0;
    // The answer holds a width and a height, while RECT wants edges: left 10 with width 40 gives
    // right 50.
    if (object_->accLocation(&left, &top, &width, &height, id) == S_OK)
        item.location = RECT{left, top, left + width, top + height};
    return item;
}

LONG AccessibleWindow::ChildCount() const {
    // Stays -1 if the call leaves it untouched, and Children then returns an empty list.
    long count = -1;
    object_->get_accChildCount(&count);
    return count;
}

std::vector<AccessibleItem> AccessibleWindow::Children() const {
    std::vector<AccessibleItem> children;
    // Child ids start at 1, because 0 stands for the window itself.
    for (LONG child = 1; child <= ChildCount(); ++child)
        children.push_back(Item(child));
    return children;
}

LONG AccessibleWindow::Focus() const {
    VARIANT answer;
    VariantInit(&answer);
    object_->get_accFocus(&answer);
    return ChildOf(answer);
}

LONG AccessibleWindow::Selection() const {
    VARIANT answer;
    VariantInit(&answer);
    object_->get_accSelection(&answer);
    return ChildOf(answer);
}

LONG AccessibleWindow::HitTest(POINT screen) const {
    VARIANT answer;
    VariantInit(&answer);
    object_->accHitTest(screen.x, screen.y, &answer);
    return ChildOf(answer);
}

LONG AccessibleWindow::Navigate(long direction, LONG start) const {
    VARIANT answer;
    VariantInit(&answer);
    object_->accNavigate(direction, Child(start), &answer);
    return ChildOf(answer);
}

// Writes the window on the first line and each child indented below it, with role, name, value,
// states, position and size.
std::string AccessibleWindow::Tree() const {
    auto line = [](const AccessibleItem& item, const char* indent) {
        const RECT& r = item.location;
        return std::string(indent) + RoleName(item.role) + " \"" + Utf8(item.name) + "\" value \"" +
               Utf8(item.value) + "\" [" + StateNames(item.state) + "] at " + std::to_string(r.left) + "," +
               std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
               std::to_string(r.bottom - r.top) + "\n";
    };
    std::string tree = line(Item(CHILDID_SELF), "");
    for (const AccessibleItem& child : Children())
        tree += line(child, "  ");
    return tree;
}

namespace {

// The hook callback has no parameter for data of its own, so the window and the list have to be
// reachable from here.
HWND recordedWindow = nullptr;
std::vector<WinEventRecorder::Event> recorded;

void CALLBACK Record(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    // The hook covers the whole process, so events of its other windows are dropped here.
    if (window == recordedWindow)
        recorded.push_back({event, object, child});
}

} // namespace

WinEventRecorder::WinEventRecorder(HWND window, DWORD process) {
    // Window and list are set before the hook exists, so the first event already finds them ready.
    recordedWindow = window;
    recorded.clear();
    hook_ = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, Record, process, 0, WINEVENT_OUTOFCONTEXT);
}

WinEventRecorder::~WinEventRecorder() {
    if (hook_ != nullptr)
        UnhookWinEvent(hook_);
    recordedWindow = nullptr;
}

std::vector<WinEventRecorder::Event> WinEventRecorder::Events(DWORD event) const {
    std::vector<Event> found;
    for (const Event& e : recorded)
        if (e.event == event)
            found.push_back(e);
    return found;
}

void WinEventRecorder::Clear() {
    recorded.clear();
}

std::string Utf8(const std::wstring& text) {
    // The first call only measures. The length is passed explicitly, so no terminating zero is
    // counted or written.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring ClipboardText() {
    std::wstring text;
    // Another process may hold the clipboard for a moment.
    if (!WaitFor([] { return OpenClipboard(nullptr) != 0; }, 3000))
        throw std::runtime_error("cannot open the clipboard");
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copied while the memory is locked; the pointer is not valid after the unlock.
            // Without Unicode text the result stays empty.
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void ClearClipboard(HWND owner) {
    if (!WaitFor([&] { return OpenClipboard(owner) != 0; }, 3000))
        throw std::runtime_error("cannot open the clipboard");
    EmptyClipboard();
    CloseClipboard();
}

// Sends Ctrl down, key down, key up and Ctrl up in one SendInput call, so other input cannot slip
// in between. They go to whichever window has the keyboard focus.
void PressCtrl(WORD key) {
    INPUT inputs[4] = {};
    for (INPUT& input : inputs)
        input.type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = VK_CONTROL;
    inputs[1].ki.wVk = key;
    inputs[2].ki.wVk = key;
    inputs[2].ki.dwFlags = KEYEVENTF_KEYUP;
    inputs[3].ki.wVk = VK_CONTROL;
    inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, inputs, sizeof(INPUT));
    Pump(100);
}

} // namespace support
