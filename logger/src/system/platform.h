// What appa-log needs from the operating system besides the serial port: stop requests, the clock's
// waits, the console, and the CSV file. Paths and texts are UTF-8 on every system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace appa_log {

using Clock = std::chrono::steady_clock;

// Ctrl+C, SIGINT and SIGTERM (a console closing, on Windows) ask the run to stop; it stops between rows.
void catch_stop_requests();
bool stop_requested();
// Waits for `most` at the longest: less when a stop is requested, or in a slice short enough that the
// next look at stop_requested() comes soon where the wait cannot be woken by the request.
void pause_for(Clock::duration most);

// Stops the run from within, between rows, as a stop request does.
void request_stop();
// Waits until `time`; false as soon as a stop is requested.
inline bool wait_until(Clock::time_point time) {
    while (!stop_requested()) {
        const auto now = Clock::now();
        if (now >= time) {
            return true;
        }
        pause_for(time - now);
    }
    return false;
}

bool stdout_is_terminal();
// Whether standard output is the systemd journal's stream (as JOURNAL_STREAM names it): a service's, which
// wants appa-log's messages and summary there but not a line every reading.
bool stdout_is_journal();
// Whether standard output shows Ω, µ and ° as they are: a Linux terminal, file or pipe, all UTF-8, and a
// Windows console. A file or pipe on Windows is read later in the console's code page, which has none.
bool stdout_takes_unicode();
// The terminal's width in columns; 0 when it is not known.
std::size_t terminal_columns();
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

enum class FileState { missing, exists, folder, folder_missing };
FileState file_state(const std::string& path);
// A new file, never one that exists, or the end of an existing one for appending; null with errno set.
std::FILE* open_csv(const std::string& path, bool append);
// An existing file to read, beside a run that appends to it; null with errno set.
std::FILE* open_to_read(const std::string& path);
// Writes all of `text` at the end of a file opened by open_csv, or fails with why in the system's words.
bool append_to_file(std::FILE* file, std::string_view text, std::string& why);
// Cuts a file opened by open_csv back to `size` bytes; false with errno set.
bool truncate_file(std::FILE* file, std::uint64_t size);
#ifdef _WIN32
// The event a stop request sets, for waits on Win32 handles.
void* stop_event();
// Between UTF-8 and the UTF-16 of the W calls.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view text);
// The system's words for a Win32 error code, in UTF-8: "error N" where it has none.
std::string system_message(unsigned long error);
#endif

} // namespace appa_log
