/*
 * Gives the program its stop flag, short waits, console output and file access on POSIX systems.
 * The signal handler and request_stop() set one flag that stop_requested() reads, and pause_for()
 * sleeps in slices so that a loop around it sees the flag soon. Output and appended text go
 * straight to the descriptors, past the C streams' buffers.
 */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <sys/ioctl.h>
#include <unistd.h>

namespace appa_log {
namespace {

// Any value but 0 means stop. This is the type that a signal handler may write and the interrupted
// code may read.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) {
    stop_signal = signal;
}

// A pipe or terminal may take only part of the text, so the rest is offered again. Any error but
// EINTR drops what is left without a report.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void catch_stop_requests() {
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigaction(signal, &action, nullptr);
    }
    // A reader of our output that goes away must not end the run before its last row is in the file.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() {
    return stop_signal != 0;
}

void request_stop() {
    // No signal is sent: the number only makes the flag nonzero.
    stop_signal = SIGTERM;
}

void pause_for(Clock::duration most) {
    // Not every wait is interrupted by the signal.
    std::this_thread::sleep_for(std::min<Clock::duration>(most, std::chrono::milliseconds(20)));
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stdout_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat out {};
    // The variable holds "device:inode" and is inherited by child processes, so its presence
    // proves nothing: standard output must still be that very stream, not one redirected
    // elsewhere.
    return stream != nullptr && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == device && out.st_ino == inode;
}

bool stdout_takes_unicode() {
    return true;
}

std::size_t terminal_columns() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_stdout(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

FileState file_state(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? FileState::folder : FileState::exists;
    }
    const auto slash = path.find_last_of('/');
    // "log.csv" gives ".", "/log.csv" gives "/" and "data/log.csv" gives "data".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? FileState::missing
                                                                         : FileState::folder_missing;
}

std::FILE* open_csv(const std::string& path, bool append) {
    return std::fopen(path.c_str(), append ? "ab+" : "wbx");
}

std::FILE* open_to_read(const std::string& path) {
    return std::fopen(path.c_str(), "rb");
}

bool append_to_file(std::FILE* file, std::string_view text, std::string& why) {
    while (!text.empty()) {
        const ssize_t written = ::write(fileno(file), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it. Part of the text may
            // already be in the file by then.
            why = std::strerror(written < 0 ? errno : EIO);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool truncate_file(std::FILE* file, std::uint64_t size) {
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

} // namespace appa_log
