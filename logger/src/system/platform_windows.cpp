/*
 * Gives the program its stop requests, waits, console output, text conversion and file access on
 * Windows. A stop request sets both a flag, which stop_requested() reads, and an event, which
 * wakes pause_for() and other waits on handles at once. Paths come in as UTF-8 and go to the W
 * calls as UTF-16. The CSV file is opened, appended to and cut through Win32 handles, with a C
 * stream around the handle for the callers.
 */
#include "platform.h"

#include "system_message.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>

namespace appa_log {
namespace {

// Atomic because Windows calls the console handler on a thread of its own.
std::atomic<bool> stop_flag{false};
HANDLE stop_signal = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // The flag goes first, so that a wait woken by the event finds stop_requested() already
        // true.
        stop_flag = true;
        if (stop_signal != nullptr) {
            SetEvent(stop_signal);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// A console shows UTF-16 whatever its code page; a pipe or a file gets the UTF-8 bytes.
void write_to(DWORD which, std::string_view text) {
    const HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds only on a console's handle, which is the whole test here; the mode
    // itself is not used.
    if (GetConsoleMode(out, &mode)) {
        const std::wstring shown = to_wide(text);
        WriteConsoleW(out, shown.data(), DWORD(shown.size()), &written, nullptr);
        return;
    }
    // WriteFile may take only part of the text. A failure, or a write of nothing, drops the rest
    // without a report.
    while (!text.empty() && WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr) &&
           written > 0) {
        text.remove_prefix(written);
    }
}

} // namespace

std::wstring to_wide(std::string_view utf8) {
    // The conversion call fails on a length of 0, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    // The first call, given no room for output, returns the number of UTF-16 units needed; the
    // second fills a string of that size. The length is passed, so the text needs no terminating
    // null.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size > 0 ? size : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), size);
    return text;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_message(unsigned long error) {
    const std::wstring message = winsys::SystemMessage(error);
    return message.empty() ? "error " + std::to_string(error) : to_utf8(message);
}

void catch_stop_requests() {
    // A manual-reset event, at first not set: once a stop request sets it, it stays set, and each
    // later wait on it returns at once. It is made before the handler is registered, so that the
    // handler finds it.
    stop_signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_signal == nullptr || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
        write_stderr("appa-log: Ctrl+C cannot be caught here; it will end the run without the summary\n");
    }
}

bool stop_requested() {
    return stop_flag;
}

void request_stop() {
    stop_flag = true;
    if (stop_signal != nullptr) {
        SetEvent(stop_signal);
    }
}

// Null until catch_stop_requests() has made the event. The handle stays this file's own: a caller
// may wait on it but must not close it.
void* stop_event() {
    return stop_signal;
}

void pause_for(Clock::duration most) {
    // Rounded up: 0.4 ms left becomes 1 ms. Rounded down it would be 0, and wait_until() would
    // spin through its last fraction of a millisecond.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(most).count();
    if (stop_signal != nullptr) {
        WaitForSingleObject(stop_signal, DWORD(left));
    } else {
        // With no event to wake it, the sleep is cut to 20 ms so that the caller looks at the flag
        // again soon.
        Sleep(DWORD(std::min<long long>(left, 20)));
    }
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool stdout_is_journal() {
    return false;
}

bool stdout_takes_unicode() {
    return stdout_is_terminal();
}

std::size_t terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return 0;
    }
    // Left and Right are both inside the window: 0 and 119 make 120 columns.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void write_stdout(std::string_view text) {
    write_to(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
    write_to(STD_ERROR_HANDLE, text);
}

FileState file_state(const std::string& path) {
    const std::wstring name = to_wide(path);
    if (const DWORD attributes = GetFileAttributesW(name.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? FileState::folder : FileState::exists;
    }
    const auto separator = name.find_last_of(L"\\/");
    // A bare name lies in the current folder, which is taken to exist.
    if (separator == std::wstring::npos) {
        return FileState::missing;
    }
    // The separator is kept, so that "C:\log.csv" asks about the root "C:\" and not about "C:",
    // the drive's current folder.
    std::wstring folder = name.substr(0, separator + 1);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? FileState::missing
               : FileState::folder_missing;
}

std::FILE* open_csv(const std::string& path, bool append) {
    // CREATE_NEW, so that a file made by someone else in the meantime is not overwritten either.
    const HANDLE file =
        CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    append ? OPEN_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Callers read errno, which CreateFileW does not set. Errors other than these two all
        // become ENOENT.
        errno = error == ERROR_FILE_EXISTS ? EEXIST : error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // So a failure here closes the handle, and one below closes only the descriptor, which takes
    // the handle with it.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "a+b");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

std::FILE* open_to_read(const std::string& path) {
    // Shared for writing: the run's own handle of the file writes to it meanwhile.
    return _wfsopen(to_wide(path).c_str(), L"rb", _SH_DENYNO);
}

bool append_to_file(std::FILE* file, std::string_view text, std::string& why) {
    // Past the C runtime, whose errno can miss the reason: Wine's gives "Invalid argument" for a full disk.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    // WriteFile writes at the handle's own position, which reading or truncate_file() may have
    // moved, so it is set to the end first.
    bool written =
        handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END);
    while (written && !text.empty()) {
        DWORD done = 0;
        written = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done > 0;
        text.remove_prefix(written ? done : 0);
    }
    if (written) {
        return true;
    }
    // Earlier passes may have written part of the text; nothing is taken back here.
    why = system_message(GetLastError());
    return false;
}

bool truncate_file(std::FILE* file, std::uint64_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER length;
    length.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the current position, so the handle must be moved to `size` first.
    if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, length, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle)) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    return true;
}

} // namespace appa_log
