// The meter's serial cable: a COM port set up the way the APPA 109N talks, and one request with its
// answer over it.
#pragma once

#include "appa/protocol.h"

#include <windows.h>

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
    // OpenError() then says which.
    bool Open(int number);
    DWORD OpenError() const { return open_error_; }
    void Close();
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Sends the request and waits up to `timeout` ms for the answer; `stop` (may be null) ends the
    // wait early.
    Exchange Ask(DWORD timeout, HANDLE stop);

  private:
    bool Configure();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD open_error_ = ERROR_SUCCESS;
    appa::AnswerParser parser_;
};

} // namespace duru
