#pragma once
// What the window tests share: folders and processes that clean up after themselves, waiting while
// messages flow, real keyboard and mouse input, screenshots, and the test driver's control block.
#include "control.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace support {

// A Linux path of the build tree as Wine's drive Z: shows it.
std::wstring WinePath(const std::string& unixPath);
std::wstring ProgramPath();                          // the built kelvanto.exe
std::wstring TestDriverPath(const std::string& variant); // "full", "no-getdata", "no-reinit"
std::wstring FolderOf(const std::wstring& path);

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
    void Copy(const std::wstring& from, const std::wstring& name) const;

  private:
    std::wstring path_;
};

std::string ReadFile(const std::wstring& path);
bool FileExists(const std::wstring& path);

// A started program; ended at the latest when the object goes.
class Process {
  public:
    Process(const std::wstring& exe, const std::wstring& currentFolder);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    DWORD Id() const { return info_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when it has not ended within the time-out.
    DWORD Wait(DWORD milliseconds);

  private:
    PROCESS_INFORMATION info_{};
};

// Keeps the message queue of this thread flowing while it waits, so the test's own windows live.
// A filter, when set, sees each message first, as a program's message loop would.
void Pump(DWORD milliseconds);
void SetMessageFilter(std::function<bool(MSG&)> filter);
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds = 10000);

// The first visible top-level window of `process` with the class `windowClass` (any class when null).
HWND FindProcessWindow(DWORD process, const wchar_t* windowClass);
HWND WaitForProcessWindow(DWORD process, const wchar_t* windowClass, DWORD milliseconds = 15000);
std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
RECT ClientRectOnScreen(HWND window);
// A window's rectangle in its parent's client pixels.
RECT RectInParent(HWND window);

// Real input, through the system's input queue to the foreground window.
void BringToFront(HWND window);
void PressKey(WORD virtualKey);
void TypeText(const std::wstring& text);
void ClickAt(HWND window, int clientX, int clientY);

// Saves what `window` shows to the screenshot folder as <name>.bmp (the test command makes PNGs).
std::wstring SaveScreenshot(HWND window, const std::string& name);
// The colour on the screen at a client point of `window`.
COLORREF PixelAt(HWND window, int clientX, int clientY);

// The test driver's control block under a name of this test's own, passed to every library and
// program this process starts through the environment.
class DriverControl {
  public:
    DriverControl();
    ~DriverControl();
    DriverControl(const DriverControl&) = delete;
    DriverControl& operator=(const DriverControl&) = delete;
    testdriver::Control* operator->() const { return control_; }
    testdriver::Control& operator*() const { return *control_; }
    std::vector<testdriver::Call> Calls() const;
    void SetText(int index, const char* text) const;

  private:
    HANDLE mapping_ = nullptr;
    testdriver::Control* control_ = nullptr;
};

} // namespace support
