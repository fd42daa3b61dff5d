#pragma once
// Reading a window as a screen reader does: its MSAA object, the events it fires, and the clipboard.
#include <windows.h>

#include <oleacc.h>

#include <string>
#include <vector>

namespace support {

// COM on this thread while the object lives, as every MSAA client needs.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

// The VARIANT that names child `child` of an MSAA object (CHILDID_SELF for the object itself).
VARIANT Child(LONG child);

struct AccessibleItem {
    LONG child = CHILDID_SELF;
    std::wstring name;
    std::wstring value;
    LONG role = 0;
    LONG state = 0;
    RECT location{}; // on the screen
};

// The object a window gives for OBJID_CLIENT, through AccessibleObjectFromWindow, in this process or
// marshalled from another.
class AccessibleWindow {
  public:
    explicit AccessibleWindow(HWND window);
    ~AccessibleWindow();
    AccessibleWindow(const AccessibleWindow&) = delete;
    AccessibleWindow& operator=(const AccessibleWindow&) = delete;

    HRESULT Result() const { return result_; } // what AccessibleObjectFromWindow answered
    IAccessible* operator->() const { return object_; }
    IAccessible* Get() const { return object_; }

    AccessibleItem Item(LONG child) const;
    LONG ChildCount() const;
    // Child 1 up to the child count.
    std::vector<AccessibleItem> Children() const;
    // A child id, CHILDID_SELF, or -1 for VT_EMPTY (nothing).
    LONG Focus() const;
    LONG Selection() const;
    LONG HitTest(POINT screen) const;
    LONG Navigate(long direction, LONG start) const;
    // The tree as a screen reader's inspector lists it, one line an object.
    std::string Tree() const;

  private:
    IAccessible* object_ = nullptr;
    HRESULT result_ = E_FAIL;
};

// Events that one window fires, seen through SetWinEventHook out of context; this thread's queue
// delivers them, so a test pumps messages before it reads them.
class WinEventRecorder {
  public:
    struct Event {
        DWORD event;
        LONG object;
        LONG child;
        bool operator==(const Event&) const = default;
    };
    WinEventRecorder(HWND window, DWORD process);
    ~WinEventRecorder();
    WinEventRecorder(const WinEventRecorder&) = delete;
    WinEventRecorder& operator=(const WinEventRecorder&) = delete;
    bool Hooked() const { return hook_ != nullptr; }
    std::vector<Event> Events(DWORD event) const;
    void Clear();

  private:
    HWINEVENTHOOK hook_ = nullptr;
};

std::string Utf8(const std::wstring& text);
// The clipboard's CF_UNICODETEXT; empty when it holds none.
std::wstring ClipboardText();
void ClearClipboard(HWND owner);
// Ctrl held while `key` is pressed, as real input.
void PressCtrl(WORD key);

} // namespace support
