// The serial port on Windows, through the serial component our driver uses.
#include "meter_port.h"

#include "platform.h"
#include "serial_link.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>

namespace appa_log {

struct MeterPort::System {
    duru::SerialPort port;
};

namespace {

std::wstring wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring text(size > 0 ? size - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), size);
    return text;
}

std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text != nullptr ? text : L"";
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back())) {
        message.pop_back();
    }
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

std::wstring registry_text(HKEY key, const wchar_t* value) {
    wchar_t text[256];
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    text[size / sizeof(wchar_t)] = L'\0';
    return text;
}

int port_number(const std::string& name) {
    return name.rfind("COM", 0) == 0 ? std::atoi(name.c_str() + 3) : 0;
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
    if (failure.settings_refused) {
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

Exchange MeterPort::ask(std::chrono::milliseconds timeout) {
    const duru::Exchange exchange =
        system_->port.Ask(DWORD(timeout.count()), static_cast<HANDLE>(stop_event()));
    switch (exchange.outcome) {
    case duru::Exchange::Outcome::answered:
        return {Exchange::Outcome::answered, exchange.answer};
    case duru::Exchange::Outcome::port_failed:
        return {Exchange::Outcome::port_failed, {}};
    case duru::Exchange::Outcome::stopped:
        return {Exchange::Outcome::stopped, {}};
    case duru::Exchange::Outcome::silent:
        break;
    }
    return {Exchange::Outcome::silent, {}};
}

std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports;
    // The Ports class names each port's device with its maker's words: "USB Serial Port", "Silicon Labs
    // CP210x USB to UART Bridge".
    const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
            const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            if (key == INVALID_HANDLE_VALUE) {
                continue;
            }
            const std::wstring name = registry_text(key, L"PortName");
            RegCloseKey(key);
            if (name.rfind(L"COM", 0) != 0) {
                continue;
            }
            wchar_t text[256] = L"";
            PortInfo info;
            info.name = narrow(name);
            if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                  reinterpret_cast<BYTE*>(text),
                                                  sizeof text - sizeof(wchar_t), nullptr)) {
                info.description = narrow(text);
            }
            wchar_t enumerator[64] = L"";
            if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_ENUMERATOR_NAME, nullptr,
                                                  reinterpret_cast<BYTE*>(enumerator),
                                                  sizeof enumerator - sizeof(wchar_t), nullptr)) {
                const std::wstring bus = enumerator;
                // FTDI's driver enumerates its adapters on a bus of its own.
                info.usb = bus.rfind(L"USB", 0) == 0 || bus == L"FTDIBUS";
            }
            ports.push_back(info);
        }
        SetupDiDestroyDeviceInfoList(devices);
    }
    // Every serial port the system has made is named here, also those no Ports class device stands for.
    HKEY serial = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &serial) ==
        ERROR_SUCCESS) {
        wchar_t device[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = DWORD(std::size(device));
            if (RegEnumValueW(serial, i, device, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            const std::string name = narrow(registry_text(serial, device));
            if (!name.empty() && std::none_of(ports.begin(), ports.end(),
                                              [&](const PortInfo& port) { return port.name == name; })) {
                ports.push_back({name, narrow(device), false});
            }
        }
        RegCloseKey(serial);
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return port_number(a.name) < port_number(b.name); });
    return ports;
}

} // namespace appa_log
