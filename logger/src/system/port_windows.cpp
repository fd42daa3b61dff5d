// The serial port on Windows, through the serial component our driver uses.
#include "meter_port.h"

#include "platform.h"
#include "serial_port.h"

#include <windows.h>

namespace appa_log {

struct MeterPort::System {
    serial::SerialPort port;
};

namespace {

// "COM3", and the \\.\COM3 form some users copy from elsewhere.
std::wstring device_name(const std::string& port) {
    std::wstring name = to_wide(port);
    if (name.rfind(L"\\\\.\\", 0) == 0) {
        name.erase(0, 4);
    }
    return name;
}

} // namespace

MeterPort::MeterPort(std::string name) : name_(std::move(name)), system_(std::make_unique<System>()) {
}

MeterPort::~MeterPort() {
    close();
}

std::string MeterPort::open() {
    if (system_->port.Open(device_name(name_))) {
        return {};
    }
    const auto& failure = system_->port.LastOpenFailure();
    if (failure.settingsRefused) {
        return name_ + ": not a serial port, or it refuses 9600 baud 8N1 (" + system_message(failure.error) +
               ")";
    }
    switch (failure.error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return name_ + ": no such serial port (is the cable plugged in? see --list-ports)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return name_ + ": the port is busy: another program has it open";
    default:
        return name_ + ": cannot open the port: " + system_message(failure.error);
    }
}

void MeterPort::close() {
    system_->port.Close();
}

bool MeterPort::is_open() const {
    return system_->port.IsOpen();
}

appa::BytePort& MeterPort::line() {
    // The stop event is made once the run catches stop requests, after the port has opened.
    system_->port.SetStopEvent(static_cast<HANDLE>(stop_event()));
    return system_->port;
}

std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports;
    for (const serial::ComPort& port : serial::ListComPorts()) {
        ports.push_back({to_utf8(port.name), to_utf8(port.friendlyName), port.usb});
    }
    return ports;
}

} // namespace appa_log
