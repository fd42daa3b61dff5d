#pragma once
// What the window tests share: folders and processes that clean up after themselves, waiting while
// messages flow, real keyboard and mouse input, screenshots, and the test driver's control block.
#include "shared_block.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace testdriver {
void PrintTo(const Call& call, std::ostream* out);
}

namespace support {

// A Linux path of the build tree as Wine's drive Z: shows it.
std::wstring WinePath(const std::string& unixPath);
std::wstring ProgramPath();                              // the built kelvanto.exe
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

// The one way the Windows tests start a program: its exit, a deadline, and its output when asked for;
// ended at the latest when the object goes.
class Process {
  public:
    struct Options {
        std::wstring arguments;   // after the program's quoted path, with their own leading blank
        std::wstring folder;      // its current folder; the test's when empty
        bool pipes = false;       // standard output and error on pipes, read as they come (Out, Err)
        DWORD flags = 0;          // CreateProcessW's: CREATE_NEW_CONSOLE, CREATE_NO_WINDOW, ...
        bool searched = false;    // the program found from the command line alone, as a prompt finds it
    };
    // A console program with its output on pipes and no window.
    static Options Piped(const std::wstring& arguments);
    // A program in a console of its own, found as a prompt finds it.
    static Options OwnConsole(const std::wstring& arguments);
    Process() = default;
    Process(const std::wstring& exe, const std::wstring& currentFolder);
    Process(const std::wstring& exe, const Options& options);
    void Start(const std::wstring& exe, const std::wstring& currentFolder);
    void Start(const std::wstring& exe, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    DWORD Id() const { return info_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when it has not ended within the time-out; this thread's messages
    // flow meanwhile.
    DWORD Wait(DWORD milliseconds);
    // Its exit code once it has ended; ended after `milliseconds` if it has not by then. Its output is
    // then whole.
    DWORD End(DWORD milliseconds);
    std::string Out() const;
    std::string Err() const;
    // Lets it run on after the object: for the Unix programs Wine starts, which it hands no handle of
    // worth waiting on.
    void Detach();

  private:
    void Read(HANDLE pipe, std::string* text);

    PROCESS_INFORMATION info_{};
    mutable std::mutex lock_;
    std::string out_, err_;
    std::vector<std::thread> readers_;
};

struct Finished {
    DWORD status = STILL_ACTIVE; // 99 when it had to be ended
    std::string out;
    std::string err;
};
// Runs the program with its output on pipes and no window; ends it after `limit` if it has not ended.
Finished Run(const std::wstring& exe, const std::wstring& arguments, DWORD limit = 30000);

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
    testdriver::SharedBlock* operator->() const { return control_; }
    testdriver::SharedBlock& operator*() const { return *control_; }
    std::vector<testdriver::Call> Calls() const;
    void SetText(int index, const char* text) const;

  private:
    HANDLE mapping_ = nullptr;
    testdriver::SharedBlock* control_ = nullptr;
};

// kelvanto.exe started from a folder of its own, with the driver library `driver` beside it (none when
// empty), and its window as another program sees it.
class ProgramWindow {
  public:
    explicit ProgramWindow(const std::wstring& driver, const std::wstring& currentFolder = {});
    HWND Window() const { return window_; }
    DWORD ProcessId() const { return process_.Id(); }
    const TempFolder& Folder() const { return folder_; }
    // The value column of rows 1 to 12, read through the value list's window text.
    std::vector<std::wstring> Values() const;
    std::wstring Status() const;
    // Waits for the next tick to be shown: a change of the status or of any value, or `ticks` ticks' time.
    void WaitForTicks(int ticks = 1) const;
    // Types into the port field, as a user does, after bringing the window to the front.
    void Type(const std::wstring& text) const;
    void Press(WORD virtualKey) const;
    // Closes the window as its close box does and gives the exit code.
    DWORD Close();

  private:
    TempFolder folder_;
    Process process_;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND status_ = nullptr;
};

} // namespace support
