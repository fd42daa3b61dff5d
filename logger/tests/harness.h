// Runs appa-log and the simulated meter as separate processes, as a user would, on a real
// pseudo-terminal; everything started ends with the object that started it.
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <string>
#include <vector>

namespace appa_log::test {

using namespace std::chrono_literals;

using ::test::Finished;
using ::test::patience;
using ::test::Process;

// The simulator with its terminal behind a link in `folder`; started with the object, stopped with it.
class Meter : public ::test::Meter {
  public:
    Meter(const std::string& link, std::vector<std::string> args);
};

Finished run_log(const std::vector<std::string>& args);
// The port a running appa-log says it serves the live view on; 0 when it has not said so within `limit`.
int served_port(const Process& log, std::chrono::milliseconds limit);
// The port a running appa-log says it answers SCPI on; 0 when it has not said so within `limit`.
int scpi_port(const Process& log, std::chrono::milliseconds limit);

using cli::TempDir;

std::string read_file(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> lines(const std::string& text);
// The CSV file's rows without the header, split into fields; RFC 4180 quotes undone.
std::vector<std::vector<std::string>> csv_rows(const std::string& path);
// A small disk to fill, mounted for the test alone (a tmpfs of `size`, "4k") and gone with it; not mounted
// when the machine does not let us mount, with why in error().
class SmallDisk {
  public:
    SmallDisk(const std::string& path, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Waits until the CSV file has `rows` rows below its header.
bool wait_for_rows(const std::string& path, std::size_t rows, std::chrono::milliseconds limit = patience);
// Waits until the process's standard error holds `text`.
bool wait_for_err(const Process& log, const std::string& text, std::chrono::milliseconds limit = patience);

// The heap in use, blocks of its own (mmap) included: what a memory benchmark counts.
std::size_t heap_in_use();

} // namespace appa_log::test
