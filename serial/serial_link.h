// The meter's serial cable: a COM port set up the way the APPA 109N talks, and one request with its
// answer over it.
#pragma once

#include "appa/protocol.h"

#include <windows.h>

#include <string>

namespace duru {

// What one request came to.
struct Exchange {
    enum class Outcome {
        answered,    // a valid answer of an APPA meter, of this generation or another
        silent,      // nothing valid within the time-out
        port_failed, // the port refused a read or a write: the cable's adapter is gone
        stopped,     // the stop event was set while waiting
    };
    Outcome outcome = Outcome::silent;
    appa::Answer answer;
};

class SerialPort {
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
        bool settings_refused = false; // it opened, but is no serial port or refused 9600 8N1
    };
    const OpenFailure& LastOpenFailure() const { return open_failure_; }
    void Close();
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Sends the request and waits up to `timeout` ms for the answer; `stop` (may be null) ends the
    // wait early.
    Exchange Ask(DWORD timeout, HANDLE stop);

  private:
    bool Configure();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OpenFailure open_failure_;
    appa::AnswerParser parser_;
};

} // namespace duru
