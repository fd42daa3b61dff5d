/*
 * Starts the programs under test and turns what they leave behind, a CSV file or text on standard
 * error, into values a test can compare. The waits poll: each turn reads the whole file or text
 * afresh, and running out of time is told by the return value alone, so a caller has to check it.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <sys/mount.h>
#include <thread>

namespace appa_log::test {

using Clock = std::chrono::steady_clock;

namespace {

// The link goes in front of the caller's options: {"--delay", "20"} for link "v" becomes --link v
// --delay 20.
std::vector<std::string> linked(const std::string& link, std::vector<std::string> args) {
    args.insert(args.begin(), {"--link", link});
    return args;
}

} // namespace

Meter::Meter(const std::string& link, std::vector<std::string> args) : ::test::Meter(APPA_SIM, linked(link, args)) {}

Finished run_log(const std::vector<std::string>& args) {
    return ::test::run_command(APPA_LOG, args);
}

SmallDisk::SmallDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directory(path);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // errno is read straight after mount, before another call can overwrite it.
    error_ = mounted_ ? "" : std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // A detaching unmount succeeds even while a file on the disk is still open, where a plain
        // one would fail as busy.
        umount2(path_.c_str(), MNT_DETACH);
    }
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A last LF adds no empty line: "a\nb\n" and "a\nb" both give two. A CR stays in its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines_read = lines(read_file(path));
    // Starts at 1 to pass over the header; a missing file gives no rows.
    for (std::size_t i = 1; i < lines_read.size(); ++i) {
        std::vector<std::string> fields{""};
        bool quoted = false;
        const std::string& line = lines_read[i];
        for (std::size_t at = 0; at < line.size(); ++at) {
            const char c = line[at];
            // Tested before the lone quote, which would otherwise end the field: "a ""b"", c",2
            // gives the two fields a "b", c and 2.
            if (quoted && c == '"' && at + 1 < line.size() && line[at + 1] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

bool wait_for_rows(const std::string& path, std::size_t rows, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (csv_rows(path).size() >= rows) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool wait_for_err(const Process& log, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The text is looked for before the clock, so text already there is found even with a limit of
    // zero.
    while (log.err().find(text) == std::string::npos) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {

// The number after `marker` in what the running appa-log has said on standard error, once `end`
// follows it; 0 when it has not said so within `limit`.
int said_port(const Process& log, const std::string& marker, const std::string& end,
              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string err = log.err();
        // Standard error may be caught half written: without waiting for `end`, 8080 could be read
        // as 80.
        if (const std::size_t at = err.find(marker);
            at != std::string::npos && err.find(end, at) != std::string::npos) {
            return std::stoi(err.substr(at + marker.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

} // namespace

int served_port(const Process& log, std::chrono::milliseconds limit) {
    return said_port(log, "serving the live view on http://127.0.0.1:", "/\n", limit);
}

int scpi_port(const Process& log, std::chrono::milliseconds limit) {
    return said_port(log, "answering SCPI on 127.0.0.1:", "\n", limit);
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped outside the arenas and counted only in hblkhd, so both figures are
    // needed.
    return info.uordblks + info.hblkhd;
}

} // namespace appa_log::test
