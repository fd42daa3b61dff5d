// The meter's serial port as appa-log uses it: open by name, one request with its answer, and the
// list of the machine's serial ports.
#pragma once

#include "appa/protocol.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace appa_log {

struct Exchange {
    enum class Outcome {
        answered,    // a valid answer of an APPA meter, of this generation or another
        silent,      // nothing valid within the time
        port_failed, // the port refused a read or a write: the adapter is gone
        stopped,     // a stop was requested while waiting
    };
    Outcome outcome = Outcome::silent;
    appa::Answer answer;
};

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
    Exchange ask(std::chrono::milliseconds timeout);

  private:
    struct System;
    std::string name_;
    std::unique_ptr<System> system_;
};

struct PortInfo {
    std::string name;        // what --port takes
    std::string description; // the USB product and maker, or the driver's name
    bool usb = false;
};

std::vector<PortInfo> list_ports();

} // namespace appa_log
