#include "double_click.h"

#include "meter_port.h"
#include "platform.h"
#include "port_list.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>

namespace appa_log {
namespace {

// A line the user types, without its line end; false when the console gives none (closed input).
bool read_line(std::string& line) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring typed;
    for (;;) {
        wchar_t buffer[64];
        DWORD got = 0;
        if (!ReadConsoleW(in, buffer, DWORD(std::size(buffer)), &got, nullptr) || got == 0) {
            return false;
        }
        typed.append(buffer, got);
        if (const auto end = typed.find(L'\n'); end != std::wstring::npos) {
            typed.resize(end);
            break;
        }
    }
    while (!typed.empty() && (typed.back() == L'\r' || typed.back() == L' ')) {
        typed.pop_back();
    }
    const auto first = typed.find_first_not_of(L' ');
    line = to_utf8(first == std::wstring::npos ? std::wstring() : typed.substr(first));
    return true;
}

// The meter's port: the only USB serial port, or the one chosen by its number. Enter alone looks again,
// for a cable plugged in meanwhile. Empty when the user gave none.
std::string choose_port() {
    for (;;) {
        const std::vector<PortInfo> ports = list_ports();
        const PortInfo* usb = nullptr;
        int usb_ports = 0;
        for (const PortInfo& port : ports) {
            if (port.usb) {
                usb = &port;
                ++usb_ports;
            }
        }
        if (usb_ports == 1) {
            write_stdout("The meter's port: " + usb->name +
                         (usb->description.empty() ? "" : " (" + usb->description + ")") +
                         ", the only USB serial port.\n");
            return usb->name;
        }
        if (ports.empty()) {
            write_stdout("\nNo serial port is found. Plug in the meter's cable (a USB cable may need a\n"
                         "driver of its own first), then press Enter to look again.\n");
        } else {
            write_stdout("\n" + port_table(ports, true) +
                         "\nType the number of the meter's port, then Enter (Enter alone looks again): ");
        }
        std::string line;
        if (!read_line(line)) {
            return {};
        }
        if (line.empty() || ports.empty()) {
            continue;
        }
        char* end = nullptr;
        const unsigned long number = std::strtoul(line.c_str(), &end, 10);
        if (*end == '\0' && number >= 1 && number <= ports.size()) {
            return ports[number - 1].name;
        }
        write_stdout("'" + line + "' is not one of the numbers 1 to " + std::to_string(ports.size()) + ".\n");
    }
}

std::wstring documents_folder(std::string& why) {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &path);
    std::wstring folder;
    if (SUCCEEDED(result)) {
        folder = path;
    } else {
        why = system_message(static_cast<unsigned long>(result));
    }
    CoTaskMemFree(path);
    return folder;
}

// "appa-log 2026-12-17 14-05.csv" in `folder`, the time as the clock on the wall shows it; a second run
// in the same minute gets "appa-log 2026-12-17 14-05 (2).csv", as Explorer names a copy.
std::string csv_path(const std::wstring& folder) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Without the wide printf family, which the shipped files leave out.
    const auto digits = [](unsigned value, std::size_t width) {
        const std::string text = std::to_string(value);
        return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
    };
    const std::string base = to_utf8(folder) + "\\appa-log " + digits(now.wYear, 4) + "-" +
                             digits(now.wMonth, 2) + "-" + digits(now.wDay, 2) + " " + digits(now.wHour, 2) +
                             "-" + digits(now.wMinute, 2);
    std::string path = base + ".csv";
    for (int copy = 2; file_state(path) != FileState::missing && copy < 100; ++copy) {
        path = base + " (" + std::to_string(copy) + ").csv";
    }
    return path;
}

} // namespace

bool started_by_double_click(const std::vector<std::string>& args) {
    DWORD processes[2];
    DWORD mode = 0;
    return args.empty() && GetConsoleProcessList(processes, DWORD(std::size(processes))) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool set_up_double_click(Options& options) {
    SetConsoleTitleW(L"appa-log");
    std::string name = version();
    name.pop_back(); // its line end
    // In lines short enough for the console's 80 columns, which would break words.
    write_stdout(name + " logs the readings of an APPA 109N multimeter on a serial port:\n"
                        "into a CSV file, and live in the browser. Started this way, it does the common\n"
                        "thing. For its options, open a Command Prompt in this folder and type:\n"
                        "  appa-log --help\n");
    const std::string port = choose_port();
    if (port.empty()) {
        return false;
    }
    std::string why;
    const std::wstring folder = documents_folder(why);
    if (folder.empty()) {
        write_stderr("appa-log: cannot find your Documents folder for the CSV file: " + why + "\n");
        return false;
    }
    options.meters.push_back({"m1", port});
    options.csv = csv_path(folder);
    // The server's own default address: the loopback, answering only requests that name this machine.
    options.serve_port = 0;
    options.serve_address.clear();
    return true;
}

// Whether the browser took the page. ShellExecute says only that a handler was started: under Wine that
// handler (winebrowser) starts, finds no browser and ends with an error, so the handler's process is
// watched for a moment. One that is still running, or ended well (a browser that handed the page to its
// window already open), took it; with no process to watch (the page went to a running browser), the
// shell's word is all there is.
bool open_in_browser(const std::string& url) {
    const std::wstring target = to_wide(url);
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.lpVerb = L"open";
    run.lpFile = target.c_str();
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&run)) {
        return false;
    }
    if (run.hProcess == nullptr) {
        return true;
    }
    constexpr DWORD watched_ms = 3000;
    DWORD code = STILL_ACTIVE;
    const bool ended = WaitForSingleObject(run.hProcess, watched_ms) == WAIT_OBJECT_0;
    const bool read = GetExitCodeProcess(run.hProcess, &code) != 0;
    CloseHandle(run.hProcess);
    return !ended || (read && code == 0);
}

void double_click_started(const Options& options, const std::string& url) {
    const bool opened = open_in_browser(url);
    write_stdout("\nThe readings go into the file\n  " + options.csv + "\n" +
                 (opened ? "The live view is open in your browser: "
                         : "No browser opened here. Open the live view in a browser on this computer: ") +
                 url + "\nPress Ctrl+C to stop.\n\n");
}

void wait_for_a_key() {
    write_stdout("\nPress a key to close this window.");
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Ctrl+C too, as a key: the run is over, and it is what a user who stopped the run presses again.
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        SetConsoleMode(in, mode & ~DWORD(ENABLE_PROCESSED_INPUT));
    }
    // What was typed while the run went on is no answer to this.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got)) {
            return;
        }
        if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
            if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) {
                return;
            }
        }
    }
}

} // namespace appa_log
