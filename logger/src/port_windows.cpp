// The serial port on Windows, through the serial component our driver uses.
#include "meter_port.h"

#include "platform.h"
#include "serial_port.h"

#include <windows.h>

#include <cwctype>

namespace appa_log {

// Defined here so that the Windows port type stays out of what other users of MeterPort have to
// include.
struct MeterPort::System {
    serial::SerialPort port;
};

namespace {

std::wstring wide(const std::string& utf8) {
    // A length of -1 makes the size count the terminating null: "COM3" gives 5, and the string is
    // made 4 long, the second call's null landing on the string's own terminator. A failed
    // conversion gives 0 and so an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring text(size > 0 ? size - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), size);
    return text;
}

// The way back, with the same counting of the null; the result is UTF-8.
std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text != nullptr ? text : L"";
    LocalFree(text);
    // System messages end in a line break, which would split the sentence that open() builds
    // around them.
    while (!message.empty() && std::iswspace(message.back())) {
        message.pop_back();
    }
    // A code the system has no text for is still told by its number, as "error 1234".
    return message.empty() ? "error " + std::to_string(error) : narrow(message);
}

// "COM3", and the \\.\COM3 form some users copy from elsewhere.
std::wstring device_name(const std::string& port) {
    std::wstring name = wide(port);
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

// Empty on success, otherwise a message for the user that begins with the port's name.
std::string MeterPort::open() {
    if (system_->port.Open(device_name(name_))) {
        return {};
    }
    const auto& failure = system_->port.LastOpenFailure();
    // Asked before the error code is looked at, so that refused settings get their own message
    // whatever the code is.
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

// Each call hands the port the stop event of that moment, so a caller gets the port here again
// rather than keep a reference from before the event was made.
appa::BytePort& MeterPort::line() {
    // The stop event is made once the run catches stop requests, after the port has opened.
    system_->port.SetStopEvent(static_cast<HANDLE>(stop_event()));
    return system_->port;
}

// Names and descriptions become UTF-8 here, the form in which open() takes a name back.
std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports;
    for (const serial::ComPort& port : serial::ListComPorts()) {
        ports.push_back({narrow(port.name), narrow(port.friendlyName), port.usb});
    }
    return ports;
}

} // namespace appa_log
