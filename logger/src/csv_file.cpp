/*
 * Opens a run's CSV file and appends rows to it, cutting the file back when a write fails. Opening
 * compares an existing header with the run's table before anything is written, then takes the
 * newest recording number from the file's tail and writes what must stand before the first row.
 * The tracked size marks where the good bytes end. Helpers that read from the file seek to its end
 * again afterwards.
 */
#include "csv_file.h"

#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace appa_log {
namespace {

// Whether an existing file, opened to append to, ends with a whole line; `empty` when it has no bytes.
bool ends_with_line_end(std::FILE* file, bool& empty) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(file);
    empty = size == 0;
    if (size <= 0) {
        return true;
    }
    // There is at least one byte here, so one back from the end exists. The seek after the read
    // restores the position from which open() takes the size.
    std::fseek(file, -1, SEEK_END);
    const int last = std::fgetc(file);
    std::fseek(file, 0, SEEK_END);
    return last == '\n';
}

} // namespace

CsvFile::~CsvFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string CsvFile::open(const std::string& path, bool append, const Table& table, bool recording,
                          bool& write_error) {
    write_error = false;
    recording_ = recording;
    file_ = open_csv(path, append);
    if (file_ == nullptr) {
        return path + ": cannot write the file: " + std::strerror(errno);
    }
    // Has to come before any other operation on the stream. Without a buffer, no bytes of a failed
    // row can linger and reach the file after it was cut back.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    bool empty = true;
    const bool whole_lines = !append || ends_with_line_end(file_, empty);
    const long size = std::ftell(file_);
    if (size < 0) {
        return path + ": cannot write the file: " + std::strerror(errno);
    }
    size_ = static_cast<std::uint64_t>(size);
    if (!empty) {
        if (std::string why = other_columns(table); !why.empty()) {
            return path + ": " + why;
        }
        if (recording_) {
            last_recording_ = newest_recording();
        }
    }
    // A file whose last row was cut short: the next row starts on a line of its own.
    std::string start = whole_lines ? "" : "\n";
    if (empty) {
        start += header(table);
    }
    if (!start.empty() && !write(start)) {
        write_error = true;
        return path + ": " + error_;
    }
    return {};
}

bool CsvFile::write(std::string_view text) {
    std::string why;
    if (append_to_file(file_, text, why)) {
        size_ += text.size();
        return true;
    }
    error_ = "cannot write the CSV file: " + why;
    // The size does not count the failed text yet, so it is the length to return to: with 1000
    // bytes held and 30 of 80 written, 1030 goes back to 1000.
    if (!truncate_file(file_, size_)) {
        error_ += "; and the part of a row that was written cannot be taken back: " +
                  std::string(std::strerror(errno));
    }
    return false;
}

bool CsvFile::write(const std::vector<Recorder::Written>& rows, const Table& table) {
    std::string text;
    for (const Recorder::Written& row : rows) {
        text += table.row(*row.round);
        // The number goes in before the row's line end: "a,b" in recording 3 becomes "a,b,3".
        text.insert(text.size() - 1, "," + std::to_string(row.recording));
    }
    return text.empty() || write(text);
}

// Read from the file's end, which holds it.
std::uint64_t CsvFile::newest_recording() {
    constexpr long tail = 4096; // longer than any row
    // A file of 10000 bytes is read from 5904. The piece may start inside a row, which does no
    // harm as only the last whole one counts.
    const long from = size_ > std::uint64_t(tail) ? long(size_) - tail : 0;
    std::string text;
    std::fseek(file_, from, SEEK_SET);
    for (int c; (c = std::fgetc(file_)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fseek(file_, 0, SEEK_END);
    // Past a row cut short, which the next row starts after.
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos) {
        return 0;
    }
    const std::size_t comma = text.rfind(',', end);
    const std::size_t line = text.rfind('\n', end == 0 ? 0 : end - 1);
    // The comma must lie after the previous line end; otherwise it belongs to an earlier line and
    // the last one has no such column.
    if (comma == std::string::npos || (line != std::string::npos && comma < line)) {
        return 0;
    }
    // Parsing stops at the line end. Under a header alone the last column is the word "recording",
    // which has no digits and gives 0.
    return std::strtoull(text.c_str() + comma + 1, nullptr, 10);
}

std::string CsvFile::header(const Table& table) const {
    std::string line = table.header();
    if (recording_) {
        line.insert(line.size() - 1, ",recording");
    }
    return line;
}

// The header must name the same meters in the same order, or none for a file of one meter, and the same
// calculated values and alarms after them.
std::string CsvFile::other_columns(const Table& table) {
    std::string header;
    std::fseek(file_, 0, SEEK_SET);
    for (int c; (c = std::fgetc(file_)) != EOF && c != '\n';) {
        header += static_cast<char>(c);
    }
    std::fseek(file_, 0, SEEK_END);
    std::vector<std::string> theirs;
    // Each match gives one meter, named by the text since the comma before it: in "x,V.function"
    // the match is at 3, the name begins at 2, and "V" is taken. The step of 9 is the match's
    // length.
    for (std::size_t at = 0; (at = header.find(".function", at)) != std::string::npos; at += 9) {
        const std::size_t begin = header.rfind(',', at) + 1;
        theirs.push_back(header.substr(begin, at - begin));
    }
    const std::vector<std::string> ours =
        table.meters().size() == 1 ? std::vector<std::string>() : table.meters();
    const auto listed = [](const std::vector<std::string>& meters) {
        std::string text;
        for (const std::string& meter : meters) {
            text += (text.empty() ? "" : ", ") + meter;
        }
        return meters.empty()       ? std::string("one meter")
               : meters.size() == 1 ? "1 meter, " + text
                                    : std::to_string(meters.size()) + " meters, " + text;
    };
    if (theirs != ours) {
        return "its header is of other meters than this run's (the file: " + listed(theirs) +
               "; this run: " + listed(ours) + "): give another file";
    }
    // The same meters, and so the same number of their columns as this run's table has.
    std::string expected = this->header(table);
    // The header read from the file stops before its line end, so this one loses its own.
    expected.pop_back();
    const auto after_meters = [&](const std::string& line) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < table.meter_columns() && at != std::string::npos; ++i) {
            // Moves on to the comma that closes the last meter column: with 3 such columns,
            // "a,b,c,d" leaves "d".
            at = line.find(',', i == 0 ? 0 : at + 1);
        }
        const std::string rest = at == std::string::npos ? "" : line.substr(at + 1);
        return rest.empty() ? std::string("none") : rest;
    };
    if (after_meters(header) == after_meters(expected)) {
        return {};
    }
    // A difference of the recording column alone gets a message of its own, ahead of the general
    // one.
    if (recording_ && header + ",recording" == expected) {
        return "its header has no recording column, which --record-when writes: give another file";
    }
    if (!recording_ && header == expected + ",recording") {
        return "its header has a recording column, of a run with --record-when: give another file, "
               "or --record-when";
    }
    return "its columns after the meters' are other than this run's (the file: " + after_meters(header) +
           "; this run: " + after_meters(expected) + "): give another file";
}

} // namespace appa_log
