#include "serial_port.h"

#include <algorithm>
#include <string>

namespace serial {

namespace {

// How long one read waits for the first byte: short, so that a stop request is seen soon.
constexpr DWORD ReadSlice = 20;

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
        openFailure_ = {GetLastError(), false};
        return false;
    }
    if (!Configure()) {
        openFailure_ = {GetLastError(), true};
        Close();
        return false;
    }
    openFailure_ = {};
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
    timeouts.ReadTotalTimeoutConstant = ReadSlice;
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

appa::BytePort::Result SerialPort::write(std::span<const std::uint8_t> bytes) {
    if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR))
        return Result::failed;
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written != bytes.size())
        return Result::failed;
    return Result::done;
}

appa::BytePort::Result SerialPort::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait,
                                        std::size_t& got) {
    got = 0;
    ULONGLONG deadline = GetTickCount64() + ULONGLONG(std::max<long long>(wait.count(), 0));
    for (;;) {
        if (stop_ != nullptr && WaitForSingleObject(stop_, 0) != WAIT_TIMEOUT)
            return Result::stopped;
        DWORD count = 0;
        if (!ReadFile(handle_, into.data(), DWORD(into.size()), &count, nullptr))
            return Result::failed;
        got = count;
        if (count > 0 || GetTickCount64() >= deadline)
            return Result::done;
    }
}

} // namespace serial
