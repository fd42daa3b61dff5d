// The CSV file of a run: opened new or to append to, its header checked against the run's columns, and
// each row written in one piece past any buffer, so that nothing of a row that failed is left to reach
// the file later.
#pragma once

#include "recording.h"
#include "row.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

class CsvFile {
  public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Why not, for a user, or nothing; `write_error` when it was opened but the header could not be written.
    // With `recording`, each row ends with the number of the recording it belongs to.
    std::string open(const std::string& path, bool append, const Table& table, bool recording,
                     bool& write_error);
    bool is_open() const { return file_ != nullptr; }
    // All of `text` or, taken back, none of it.
    bool write(std::string_view text);
    // The rounds, each with its recording's number, in one piece.
    bool write(const std::vector<Recorder::Written>& rows, const Table& table);
    const std::string& error() const { return error_; }
    // The number of the newest recording in a file of recordings appended to, 0 in a new one.
    std::uint64_t last_recording() const { return last_recording_; }

  private:
    // The last whole row's recording, its last column.
    std::uint64_t newest_recording();
    std::string header(const Table& table) const;
    // Why rows of `table` do not belong under the file's header, or nothing when they do.
    std::string other_columns(const Table& table);

    std::FILE* file_ = nullptr;
    bool recording_ = false;
    std::uint64_t last_recording_ = 0;
    std::uint64_t size_ = 0; // of the whole rows in the file
    std::string error_;
};

} // namespace appa_log
