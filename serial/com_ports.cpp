// The machine's serial ports, for a user to choose from.
#include "serial_port.h"

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>

namespace serial {

namespace {

std::wstring RegistryText(HKEY key, const wchar_t* value) {
    wchar_t text[256];
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    text[size / sizeof(wchar_t)] = L'\0';
    return text;
}

int PortNumber(const std::wstring& name) {
    return name.rfind(L"COM", 0) == 0 ? std::wcstol(name.c_str() + 3, nullptr, 10) : 0;
}

// The device's friendly name, or else its description, without the " (COM3)" Windows adds to the name.
std::wstring DeviceWords(HDEVINFO devices, SP_DEVINFO_DATA& device, const std::wstring& name) {
    for (const DWORD property : {DWORD(SPDRP_FRIENDLYNAME), DWORD(SPDRP_DEVICEDESC)}) {
        wchar_t text[256] = L"";
        if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                               reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                                               nullptr) ||
            text[0] == L'\0')
            continue;
        std::wstring words = text;
        const std::wstring suffix = L" (" + name + L")";
        if (words.size() > suffix.size() &&
            words.compare(words.size() - suffix.size(), suffix.size(), suffix) == 0)
            words.resize(words.size() - suffix.size());
        return words;
    }
    return {};
}

} // namespace

std::vector<ComPort> ListComPorts() {
    std::vector<ComPort> ports;
    // The Ports class names each port's device with its maker's words: "USB Serial Port", "Silicon Labs
    // CP210x USB to UART Bridge".
    const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
            const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            if (key == INVALID_HANDLE_VALUE)
                continue;
            ComPort port;
            port.name = RegistryText(key, L"PortName");
            RegCloseKey(key);
            if (port.name.rfind(L"COM", 0) != 0)
                continue;
            port.friendlyName = DeviceWords(devices, device, port.name);
            wchar_t enumerator[64] = L"";
            if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_ENUMERATOR_NAME, nullptr,
                                                  reinterpret_cast<BYTE*>(enumerator),
                                                  sizeof enumerator - sizeof(wchar_t), nullptr)) {
                const std::wstring bus = enumerator;
                // FTDI's driver enumerates its adapters on a bus of its own.
                port.usb = bus.rfind(L"USB", 0) == 0 || bus == L"FTDIBUS";
            }
            ports.push_back(port);
        }
        SetupDiDestroyDeviceInfoList(devices);
    }
    // Every serial port the system has made is named here, also those no Ports class device stands for;
    // what it names them by, \Device\Serial0, says nothing to a user.
    HKEY serialComm = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &serialComm) ==
        ERROR_SUCCESS) {
        wchar_t device[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = DWORD(std::size(device));
            if (RegEnumValueW(serialComm, i, device, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            const std::wstring name = RegistryText(serialComm, device);
            if (!name.empty() && std::none_of(ports.begin(), ports.end(),
                                              [&](const ComPort& port) { return port.name == name; }))
                ports.push_back({name, {}, false});
        }
        RegCloseKey(serialComm);
    }
    std::sort(ports.begin(), ports.end(),
              [](const ComPort& a, const ComPort& b) { return PortNumber(a.name) < PortNumber(b.name); });
    return ports;
}

} // namespace serial
