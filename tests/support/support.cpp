/*
 * Starts programs from scratch folders, watches and drives their windows, and gathers what they
 * print or show, for tests running under Wine. ProgramWindow ties the pieces together: it fills a
 * TempFolder, starts a Process there, finds the window and reads it through window messages.
 * Waiting goes through Pump, directly or by way of WaitFor and Process::Wait, so this thread's
 * messages keep flowing and the filter set by SetMessageFilter applies in each wait. A
 * DriverControl has to exist before the programs meant to use it start, because they learn its
 * mapping's name from the environment they inherit.
 */
#include "support.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <sstream>

namespace testdriver {
// The signature is the one GoogleTest looks for in the type's own namespace when it prints a
// value. A kind outside 1 to 4 prints as "?", so a damaged record cannot index past the table.
void PrintTo(const Call& call, std::ostream* out) {
    const char* names[] = {"?", "load", "reinit", "getdata", "unload"};
    *out << names[int(call.kind) >= 1 && int(call.kind) <= 4 ? int(call.kind) : 0] << "(" << call.port << ","
         << call.open << ")";
}
} // namespace testdriver

namespace support {

// Gives "Z:\home\a" for "/home/a". Each byte becomes one wide character, and the cast through
// unsigned char keeps bytes above 0x7F from being sign-extended where char is signed.
std::wstring WinePath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (char c : unixPath)
        path += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return path;
}

std::wstring ProgramPath() {
    return WinePath(KELVANTO_EXE);
}

std::wstring TestDriverPath(const std::string& variant) {
    return WinePath(std::string(TESTDRIVER_DIR) + "/" + variant + "/DURU109N.dll");
}

// A path with no separator comes back whole, since find_last_of then gives npos and substr takes
// everything.
std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Empties the folder depth first, because RemoveDirectoryW refuses one that still has entries. It
// reports no failure; the caller checks whether the folder is still there.
static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Following "." would recurse without end, and ".." would delete the parent's
            // contents.
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        // The search holds the folder open, so it has to be closed before the folder can go.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

TempFolder::TempFolder() {
    static LONG counter = 0;
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // A folder of its own, never one left behind: Wine gives a new process the id of one that has just
    // ended, whose folder may still be there, with files its programs held as it tried to remove it.
    for (;;) {
        // The counter moves on with each attempt, so a name that is taken is not tried again, and
        // several folders in one process get different names.
        path_ = std::wstring(base) + L"kelvanto-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter));
        // Creating the folder is also the test that the name is free, which leaves no gap between
        // a check and its use.
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
        const DWORD error = GetLastError();
        // Only a taken name is worth another try; with another error, such as a missing temporary
        // folder, the loop would not end.
        if (error != ERROR_ALREADY_EXISTS) {
            const std::wstring folder = base;
            throw std::runtime_error("cannot make a test folder in " + std::string(folder.begin(), folder.end()) +
                                     " (error " + std::to_string(error) + ")");
        }
    }
}

TempFolder::~TempFolder() {
    // A program that has only just ended may still hold its files for a moment.
    for (int attempt = 0; attempt < 20 && GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++attempt) {
        // Up to 20 attempts with 100 ms after each failed one give about two seconds; after that
        // the folder is left behind without an error.
        RemoveTree(path_);
        if (GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES)
            Sleep(100);
    }
}

void TempFolder::Copy(const std::wstring& from, const std::wstring& name) const {
    if (!CopyFileW(from.c_str(), File(name).c_str(), FALSE))
        throw std::runtime_error("cannot copy a test file");
}

// Shares both reading and writing, so a file that a running program still has open for writing can
// be read. A file that cannot be opened gives the same empty string as an empty file.
std::string ReadFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    // The leading :: reaches the Windows function, which this namespace's own ReadFile hides.
    // Success with zero bytes marks the end of the file.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Process::Process(const std::wstring& exe, const std::wstring& currentFolder) {
    Start(exe, currentFolder);
}

Process::Process(const std::wstring& exe, const Options& options) {
    Start(exe, options);
}

// Adds the blank between the quoted program path and the arguments itself, so callers pass them
// without one, unlike OwnConsole, which takes them as they are.
Process::Options Process::Piped(const std::wstring& arguments) {
    Options options;
    options.arguments = L" " + arguments;
    options.pipes = true;
    options.flags = CREATE_NO_WINDOW;
    return options;
}

Process::Options Process::OwnConsole(const std::wstring& arguments) {
    Options options;
    options.arguments = arguments;
    options.flags = CREATE_NEW_CONSOLE;
    options.searched = true;
    return options;
}

void Process::Start(const std::wstring& exe, const std::wstring& currentFolder) {
    Options options;
    options.folder = currentFolder;
    Start(exe, options);
}

// On failure this throws with info_ cleared, so the destructor finds no process to end. On success
// info_ holds both handles until the destructor or Detach closes them.
void Process::Start(const std::wstring& exe, const Options& options) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (options.pipes) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
            throw std::runtime_error("cannot make pipes for the program's output");
        // Pipe handles are made inheritable for the child's sake; the read ends are taken out
        // again so that only this process holds them.
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
    }
    // CreateProcessW may write into the command line, so it needs a buffer of its own. With
    // `searched` the application name is null and Windows takes the program from the quoted first
    // word, using its search path.
    std::wstring commandLine = L"\"" + exe + L"\"" + options.arguments;
    const bool started =
        CreateProcessW(options.searched ? nullptr : exe.c_str(), commandLine.data(), nullptr, nullptr,
                       options.pipes, options.flags, nullptr,
                       options.folder.empty() ? nullptr : options.folder.c_str(), &startup, &info_);
    // Read before the CloseHandle calls below, which could replace the error code.
    const DWORD error = GetLastError();
    if (options.pipes) {
        // While this process kept a write end open, the reader threads would not see the end of
        // the output, and End would hang joining them.
        CloseHandle(outWrite);
        CloseHandle(errWrite);
    }
    if (!started) {
        if (options.pipes) {
            CloseHandle(outRead);
            CloseHandle(errRead);
        }
        info_ = {};
        throw std::runtime_error("cannot start " + std::string(exe.begin(), exe.end()) + " (error " +
                                 std::to_string(error) + ")");
    }
    if (options.pipes) {
        // Each pipe has its own thread, so a program that fills one pipe is not stuck while the
        // other is being read.
        readers_.emplace_back(&Process::Read, this, outRead, &out_);
        readers_.emplace_back(&Process::Read, this, errRead, &err_);
    }
}

// Runs on a reader thread until the last write end closes, and owns the read end it closes. The
// lock is held just for the append, so Out and Err can be called while the program still runs.
void Process::Read(HANDLE pipe, std::string* text) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard guard(lock_);
        text->append(buffer, got);
    }
    CloseHandle(pipe);
}

// A null handle means nothing was started, the start failed, or Detach let the process go.
// Otherwise End(0) terminates a program still running and joins the readers before the strings
// they write to are destroyed.
Process::~Process() {
    if (info_.hProcess == nullptr)
        return;
    End(0);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

// Polls between 20 ms pumps instead of blocking, so windows of this thread can answer the program
// meanwhile. With 0 it does not pump and just reports the present state.
DWORD Process::Wait(DWORD milliseconds) {
    DWORD code = STILL_ACTIVE;
    auto end = GetTickCount64() + milliseconds;
    while (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT && GetTickCount64() < end)
        Pump(20);
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

DWORD Process::End(DWORD milliseconds) {
    // STILL_ACTIVE is 259, which a program could also return as its exit code, so the handle is
    // asked as well before anything is terminated.
    if (Wait(milliseconds) == STILL_ACTIVE && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 5000);
    }
    // The readers finish once the pipes' write ends are closed, so after the join out_ and err_
    // are complete. A second call finds nothing joinable and goes on to the exit code.
    for (std::thread& reader : readers_)
        if (reader.joinable())
            reader.join();
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

std::string Process::Out() const {
    std::lock_guard guard(lock_);
    return out_;
}

std::string Process::Err() const {
    std::lock_guard guard(lock_);
    return err_;
}

// Meant for a process started without pipes: the destructor returns early afterwards and joins no
// reader, and destroying a joinable std::thread ends the test program.
void Process::Detach() {
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    info_ = {};
}

// Out and Err are read after End because End joins the readers; earlier they could miss the last
// output.
Finished Run(const std::wstring& exe, const std::wstring& arguments, DWORD limit) {
    Process process(exe, Process::Piped(arguments));
    Finished finished;
    finished.status = process.End(limit);
    finished.out = process.Out();
    finished.err = process.Err();
    return finished;
}

static std::function<bool(MSG&)> messageFilter;

// One filter serves the whole test process, and setting another replaces it. An empty function
// removes it, and it has to go before anything it captured by reference does.
void SetMessageFilter(std::function<bool(MSG&)> filter) {
    messageFilter = std::move(filter);
}

// Empties the queue at least once, even for 0 ms, before it looks at the clock. A filter that
// returns true has dealt with the message, which is then neither translated nor dispatched.
void Pump(DWORD milliseconds) {
    auto end = GetTickCount64() + milliseconds;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (messageFilter && messageFilter(message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (GetTickCount64() >= end)
            break;
        // Sleeps until a message arrives or 10 ms pass, so the deadline is noticed soon without a
        // busy loop.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount64() < end);
}

// The condition is tested before the clock, so it is checked at least once with a limit of 0 and
// once more after the last pump. It runs repeatedly and should be cheap to repeat.
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
    auto end = GetTickCount64() + milliseconds;
    while (!condition()) {
        if (GetTickCount64() >= end)
            return false;
        Pump(20);
    }
    return true;
}

HWND FindProcessWindow(DWORD process, const wchar_t* windowClass) {
    struct Search {
        DWORD process;
        const wchar_t* windowClass;
        HWND found;
    } search{process, windowClass, nullptr};
    // EnumWindows takes a plain function pointer, so the lambda captures nothing and gets the
    // search through LPARAM. Returning FALSE stops at the first match.
    EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->process || !IsWindowVisible(window))
                return TRUE;
            if (s->windowClass != nullptr && ClassName(window) != s->windowClass)
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForProcessWindow(DWORD process, const wchar_t* windowClass, DWORD milliseconds) {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindProcessWindow(process, windowClass)) != nullptr; }, milliseconds);
    return found;
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch a control's text from another
// process. For "abc" the length is 3, the buffer 4 with the terminator, and the answer 3 trims it
// off again.
std::wstring WindowText(HWND window) {
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(length + 1, L'\0');
    LRESULT got = SendMessageW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got);
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256];
    int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
}

RECT ClientRectOnScreen(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    // The RECT is passed as two points, its top left and bottom right corners, hence the count of
    // 2.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT RectInParent(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void BringToFront(HWND window) {
    // The foreground change may take effect after the call returns, so the wait below gives it up
    // to three seconds before any input is sent.
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window; }, 3000);
    Pump(50);
}

// The pump afterwards gives the target window time to handle the input, and lets windows of this
// thread receive theirs.
static void Send(std::vector<INPUT> inputs) {
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    Pump(60);
}

void PressKey(WORD virtualKey) {
    INPUT down{}, up{};
    down.type = up.type = INPUT_KEYBOARD;
    down.ki.wVk = up.ki.wVk = virtualKey;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    Send({down, up});
}

void TypeText(const std::wstring& text) {
    for (wchar_t c : text) {
        // The low byte is the virtual key and bit 0 of the high byte is Shift. On a US layout "A"
        // gives 0x0141, sent as Shift down, A down, A up, Shift up.
        SHORT key = VkKeyScanW(c);
        bool shift = (key >> 8) & 1;
        std::vector<INPUT> inputs;
        auto add = [&](WORD vk, bool up) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = vk;
            input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(input);
        };
        if (shift)
            add(VK_SHIFT, false);
        add(LOBYTE(key), false);
        add(LOBYTE(key), true);
        if (shift)
            add(VK_SHIFT, true);
        Send(inputs);
    }
}

void ClickAt(HWND window, int clientX, int clientY) {
    POINT point{clientX, clientY};
    ClientToScreen(window, &point);
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move{}, down{}, up{};
    move.type = down.type = up.type = INPUT_MOUSE;
    // Absolute coordinates run over 65536 steps, and the +1 makes up for rounding. At width 1920,
    // x = 100 scales to 3413, which is 99.99 pixels and would truncate to 99; 3414 gives 100.02.
    move.mi.dx = MulDiv(point.x, 65536, width) + 1;
    move.mi.dy = MulDiv(point.y, 65536, height) + 1;
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // Sent apart from the click, so the window sees the pointer arrive before the button goes
    // down.
    Send({move});
    Send({down, up});
}

COLORREF PixelAt(HWND window, int clientX, int clientY) {
    POINT point{clientX, clientY};
    ClientToScreen(window, &point);
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

// Copies from the screen, not from the window, so anything covering the window is in the picture
// too.
std::wstring SaveScreenshot(HWND window, const std::string& name) {
    RECT rect{};
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context.
    SelectObject(memory, old);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rows of a BMP are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets (15
    // + 3) & ~3 = 16.
    int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(size_t(stride) * height);
    GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // A 24-bit image has no colour table, so the pixels follow the two headers directly.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + DWORD(pixels.size());
    std::wstring path = WinePath(SCREENSHOT_DIR);
    CreateDirectoryW(path.c_str(), nullptr);
    path += L"\\" + std::wstring(name.begin(), name.end()) + L".bmp";
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(pixels.data(), std::streamsize(pixels.size()));
    return path;
}

// Process id and tick count make up the mapping's name, which keeps test processes running at once
// apart. The environment variable is set last, once the block is zeroed.
DriverControl::DriverControl() {
    std::string name = "kelvanto-testdriver-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64());
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(testdriver::SharedBlock), name.c_str());
    if (mapping_ == nullptr)
        throw std::runtime_error("cannot make the test driver's control block");
    control_ = static_cast<testdriver::SharedBlock*>(
        MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(testdriver::SharedBlock)));
    std::memset(control_, 0, sizeof(testdriver::SharedBlock));
    SetEnvironmentVariableA(testdriver::MappingVariable, name.c_str());
}

DriverControl::~DriverControl() {
    SetEnvironmentVariableA(testdriver::MappingVariable, nullptr);
    UnmapViewOfFile(control_);
    CloseHandle(mapping_);
}

std::vector<testdriver::Call> DriverControl::Calls() const {
    // The count is capped at MaxCalls, so a larger one does not read past the array.
    int count = std::min<int>(int(control_->callCount), testdriver::MaxCalls);
    return std::vector<testdriver::Call>(control_->calls, control_->calls + count);
}

void DriverControl::SetText(int index, const char* text) const {
    // Copies at most TextSize - 1 bytes, leaving the last one as the constructor's memset zeroed
    // it, to end a text that was cut.
    std::strncpy(control_->texts[index], text, testdriver::TextSize - 1);
    control_->textIsNull[index] = 0;
}

static HWND FindChild(HWND parent, const wchar_t* windowClass) {
    return FindWindowExW(parent, nullptr, windowClass, nullptr);
}

// Copies have to be in place before the start. If the window does not appear, the throw still
// destroys the members, process_ before folder_, so the program has ended before its files are
// removed.
ProgramWindow::ProgramWindow(const std::wstring& driver, const std::wstring& currentFolder) {
    folder_.Copy(ProgramPath(), L"kelvanto.exe");
    if (!driver.empty())
        folder_.Copy(driver, L"DURU109N.dll");
    process_.Start(folder_.File(L"kelvanto.exe"), currentFolder.empty() ? folder_.Path() : currentFolder);
    window_ = WaitForProcessWindow(process_.Id(), L"Tsh");
    if (window_ == nullptr)
        throw std::runtime_error("the program's window did not appear");
    list_ = FindChild(window_, L"forms.ValueList");
    status_ = FindChild(window_, L"msctls_statusbar32");
}

// Splits the list's text into lines and keeps what follows the first tab, leaving out row 0.
// "Name\tValue\r\nA\t1\r\nB\t2" gives "1" and "2"; a line without a tab is kept whole, because
// npos + 1 is 0.
std::vector<std::wstring> ProgramWindow::Values() const {
    std::wstring text = WindowText(list_);
    std::vector<std::wstring> values;
    size_t start = 0;
    for (int row = 0; start < text.size(); ++row) {
        size_t end = text.find(L"\r\n", start);
        std::wstring line = text.substr(start, end - start);
        if (row > 0)
            values.push_back(line.substr(line.find(L'\t') + 1));
        start = end == std::wstring::npos ? text.size() : end + 2;
    }
    return values;
}

std::wstring ProgramWindow::Status() const {
    return WindowText(status_);
}

// Takes a snapshot before each wait and compares against it. A tick that changes nothing visible
// uses up its 1300 ms and is not an error.
void ProgramWindow::WaitForTicks(int ticks) const {
    // Ticks come once a second; a little more than that per tick leaves room for a slow machine.
    for (int i = 0; i < ticks; ++i) {
        std::wstring status = Status();
        std::vector<std::wstring> values = Values();
        WaitFor([&] { return Status() != status || Values() != values; }, 1300);
    }
}

void ProgramWindow::Type(const std::wstring& text) const {
    BringToFront(window_);
    TypeText(text);
}

void ProgramWindow::Press(WORD virtualKey) const {
    BringToFront(window_);
    PressKey(virtualKey);
}

// Posts the message so that a busy program cannot block the test here. The result is STILL_ACTIVE
// if it has not ended within ten seconds; the destructor then ends it.
DWORD ProgramWindow::Close() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return process_.Wait(10000);
}

} // namespace support
