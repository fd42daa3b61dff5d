// Runs appa-sim as a separate process and talks to it over its pseudo-terminal, as a driver would.
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace appa_sim::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A safety net only: a simulator that works answers long before.
inline constexpr auto patience = 5s;

// appa-sim with the arguments, its terminal's path read from its first line; ended with the object.
class Simulator : public ::test::Meter {
  public:
    explicit Simulator(const std::vector<std::string>& args);
};

using ::test::Finished;

// Runs appa-sim to its end, for options it rejects or --help.
Finished run_to_end(const std::vector<std::string>& args);

class Client {
  public:
    // Opens the terminal raw at 9600 8N1, as a serial port.
    explicit Client(const std::string& path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return fd_; }
    void send(const Bytes& bytes);
    // Until `count` bytes have come or `patience` has passed.
    Bytes read(std::size_t count);
    // Whatever comes within the time, for checks that nothing more comes.
    Bytes read_for(std::chrono::milliseconds time);

  private:
    int fd_ = -1;
};

Bytes request();

using cli::TempDir;

} // namespace appa_sim::test
