// The meter's serial port as appa-log uses it: opened by name, its bytes for the meter link, and the
// list of the machine's serial ports.
#pragma once

#include "appa/link.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace appa_log {

class MeterPort {
  public:
    explicit MeterPort(std::string name);
    ~MeterPort();
    MeterPort(const MeterPort&) = delete;
    MeterPort& operator=(const MeterPort&) = delete;

    const std::string& name() const { return name_; }
    // An empty text when open; otherwise why not, in words a user can act on.
    std::string open();
    void close();
    bool is_open() const;
    // The open port's bytes in and out; a wait for bytes ends early when a stop is requested.
    appa::BytePort& line();

  private:
    struct System;
    std::string name_;
    std::unique_ptr<System> system_;
};

// The same on every system, in UTF-8: what the port list shows.
struct PortInfo {
    std::string name;        // what --port takes
    std::string description; // the USB adapter as its maker names it; empty when there are no such words
    bool usb = false;
};

std::vector<PortInfo> list_ports();

} // namespace appa_log
