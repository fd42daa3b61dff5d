// Runs appa-log and the simulated meter as separate processes, as a user would, on a real
// pseudo-terminal; everything started ends with the object that started it.
#pragma once

#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace appa_log::test {

using namespace std::chrono_literals;

// A safety net only: a run that works ends long before.
inline constexpr auto patience = 30s;

class Process {
  public:
    // With `terminal`, standard output is a pseudo-terminal; otherwise a pipe. Standard error is a pipe.
    Process(const std::string& program, const std::vector<std::string>& args, bool terminal = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int signal) const;
    // The exit status once it has ended, or -1 if it had to be killed after `limit`.
    int wait(std::chrono::milliseconds limit = patience);
    std::string out() const;
    std::string err() const;

  private:
    void collect(int fd, std::string* text);

    pid_t pid_ = -1;
    int status_ = -1;
    mutable std::mutex lock_;
    std::string out_, err_;
    std::vector<std::thread> readers_;
};

// The simulator with its terminal behind a link in `folder`; started with the object, stopped with it.
class Meter {
  public:
    Meter(const std::string& link, std::vector<std::string> args);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    void stop();

  private:
    pid_t pid_ = -1;
};

struct Finished {
    int status;
    std::string out;
    std::string err;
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

} // namespace appa_log::test
