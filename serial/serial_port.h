// The meter's serial line on Windows: a COM port set up the way the APPA 109N talks, its bytes in and
// out, and the machine's list of ports. What the bytes mean is the meter link's business.
#pragma once

#include "appa/link.h"

#include <windows.h>

#include <string>
#include <vector>

namespace serial {

class SerialPort final : public appa::BytePort {
  public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False when the port does not exist, another program holds it, or it refuses the settings;
    // LastOpenFailure() then says which.
    bool Open(int number);
    // A port by its device name: "COM3", "COM12".
    bool Open(const std::wstring& name);
    struct OpenFailure {
        DWORD error = ERROR_SUCCESS;
        bool settingsRefused = false; // it opened, but is no serial port or refuses 9600 8N1
    };
    const OpenFailure& LastOpenFailure() const { return openFailure_; }
    void Close();
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Once this event is set, a wait for bytes ends as stopped. Null: waits run out only by time.
    void SetStopEvent(HANDLE stop) { stop_ = stop; }

    Result write(std::span<const std::uint8_t> bytes) override;
    Result read(std::span<std::uint8_t> into, std::chrono::milliseconds wait, std::size_t& got) override;

  private:
    bool Configure();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    OpenFailure openFailure_;
};

// A serial port of the machine, in the words Windows has for it.
struct ComPort {
    std::wstring name;         // "COM3"
    std::wstring friendlyName; // the maker's words for the device; empty when there are none
    bool usb = false;
};

// Ordered by number: COM2 before COM10.
std::vector<ComPort> ListComPorts();

} // namespace serial
