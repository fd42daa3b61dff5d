#include "serial_link.h"

#include <string>

namespace duru {

namespace {

// How long one read waits for the first byte: short, so that a stop request is seen soon.
constexpr DWORD read_slice = 20;

bool IsMeterAnswer(const appa::Answer& answer) {
    return answer.kind == appa::Answer::Kind::reading || answer.kind == appa::Answer::Kind::unsupported_meter;
}

} // namespace

// Not std::to_wstring: the driver would carry the wide printf family for this one number.
bool SerialPort::Open(int number) {
    std::string digits = std::to_string(number);
    return Open(L"COM" + std::wstring(digits.begin(), digits.end()));
}

bool SerialPort::Open(const std::wstring& name) {
    Close();
    // The \\.\ form is the only one that reaches COM10 and above.
    std::wstring path = L"\\\\.\\" + name;
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        open_failure_ = {GetLastError(), false};
        return false;
    }
    if (!Configure()) {
        open_failure_ = {GetLastError(), true};
        Close();
        return false;
    }
    open_failure_ = {};
    return true;
}

bool SerialPort::Configure() {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(handle_, &settings))
        return false;
    settings.BaudRate = CBR_9600;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    // Both lines stay asserted: every known working client runs so, and the optical cable may draw
    // its power from them.
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fNull = FALSE;
    // A line error must not stall every later read until someone clears it.
    settings.fAbortOnError = FALSE;
    if (!SetCommState(handle_, &settings))
        return false;

    // A read returns at once with what has arrived, or after one slice with nothing.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = read_slice;
    timeouts.WriteTotalTimeoutMultiplier = 2;
    timeouts.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(handle_, &timeouts))
        return false;
    return PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR) != 0;
}

void SerialPort::Close() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

Exchange SerialPort::Ask(DWORD timeout, HANDLE stop) {
    using Outcome = Exchange::Outcome;
    // A late answer to an earlier request must not pass for the answer to this one.
    if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR))
        return {Outcome::port_failed, {}};
    parser_.reset();
    DWORD written = 0;
    if (!WriteFile(handle_, appa::request_frame.data(), DWORD(appa::request_frame.size()), &written,
                   nullptr) ||
        written != appa::request_frame.size())
        return {Outcome::port_failed, {}};

    ULONGLONG deadline = GetTickCount64() + timeout;
    std::uint8_t bytes[appa::max_frame_size];
    for (;;) {
        if (stop != nullptr && WaitForSingleObject(stop, 0) != WAIT_TIMEOUT)
            return {Outcome::stopped, {}};
        DWORD got = 0;
        if (!ReadFile(handle_, bytes, sizeof bytes, &got, nullptr))
            return {Outcome::port_failed, {}};
        parser_.feed({bytes, got});
        while (auto answer = parser_.next()) {
            if (IsMeterAnswer(*answer))
                return {Outcome::answered, *answer};
        }
        if (GetTickCount64() >= deadline)
            return {Outcome::silent, {}};
    }
}

} // namespace duru
