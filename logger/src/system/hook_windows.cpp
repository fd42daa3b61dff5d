#include "hook.h"
#include "platform.h"

#include <windows.h>

#include <algorithm>

namespace appa_log {
namespace {

// What a job is given to end after TerminateJobObject.
constexpr DWORD end_wait_ms = 5000;
// Between two looks at what is left in a run's job.
constexpr DWORD job_look_ms = 20;

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HANDLE handle_ = nullptr;
};

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::wstring_view name_of(std::wstring_view entry) {
    // "=C:=C:\dir" keeps a drive's folder: its name starts after the first '='.
    return entry.substr(0, entry.find(L'=', 1));
}

// Our environment with the variables put in, as CreateProcessW takes it: each NAME=VALUE ending in a
// zero, sorted by name without regard to case, and one more zero at the end.
std::wstring environment_block(const std::vector<HookVariable>& variables) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> added;
    for (const HookVariable& variable : variables) {
        added.push_back(to_wide(variable.name) + L"=" + to_wide(variable.value));
    }
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* at = strings; *at != L'\0'; at += wcslen(at) + 1) {
            const std::wstring_view entry(at);
            const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& each) {
                return same_name(name_of(each), name_of(entry));
            });
            if (!replaced) {
                entries.emplace_back(entry);
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = name_of(a), y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A handle the child inherits: our standard error for its output, or the null device.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

HANDLE null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

class AttributeList {
  public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) {
            list_ = nullptr;
        }
    }
    ~AttributeList() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::string failure(const char* what) {
    return std::string(what) + ": " + system_message(GetLastError());
}

} // namespace

std::string run_hook_to_end(const std::string& command, const std::vector<HookVariable>& variables,
                            std::chrono::milliseconds limit, const std::atomic<bool>& ending) {
    // cmd.exe from the system's folder, not from a PATH or a ComSpec the environment may change.
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return failure("cannot find cmd.exe");
    }
    const std::wstring shell = std::wstring(system_folder, length) + L"\\cmd.exe";
    // /s with the quotes around the whole: cmd takes the command between them as it is. /d: no AutoRun.
    std::wstring command_line = L"cmd.exe /d /s /c \"" + to_wide(command) + L"\"";
    std::wstring environment = environment_block(variables);

    const Handle input(null_device(GENERIC_READ));
    HANDLE error_output = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    const Handle output(error_output != nullptr ? error_output : null_device(GENERIC_WRITE));
    if (!input || !output) {
        return failure("cannot start cmd.exe without its standard input and output");
    }
    // Only these two handles reach it: none of the serial port, the CSV file or the server's sockets.
    HANDLE inherited[] = {input.get(), output.get()};
    const AttributeList attributes(1);
    if (attributes.get() == nullptr ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return failure("cannot start cmd.exe");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes.get();

    const Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return failure("cannot start cmd.exe in a job of its own");
    }
    PROCESS_INFORMATION process{};
    // Suspended until it is in its job, so that nothing it starts escapes the job; a process group of its
    // own, so that the console's Ctrl+C meant for appa-log does not end it.
    if (!CreateProcessW(shell.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                            CREATE_NEW_PROCESS_GROUP,
                        environment.data(), nullptr, &startup.StartupInfo, &process)) {
        return failure("cannot start cmd.exe");
    }
    const Handle process_handle(process.hProcess), thread(process.hThread);
    if (!AssignProcessToJobObject(job.get(), process_handle.get())) {
        std::string words = failure("cannot start cmd.exe in a job of its own");
        TerminateProcess(process_handle.get(), 1);
        return words;
    }
    ResumeThread(thread.get());

    const auto deadline = std::chrono::steady_clock::now() + limit;
    const DWORD waited = WaitForSingleObject(process_handle.get(), static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) {
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process_handle.get(), end_wait_ms);
        return "still running after " + limit_text(limit) + ": ended";
    }
    if (waited != WAIT_OBJECT_0) {
        std::string words = failure("cannot wait for cmd.exe");
        TerminateJobObject(job.get(), 1);
        return words;
    }
    // What it started in the background is in its job, and is the run's until the time is up or, once
    // cmd.exe has ended, appa-log ends.
    const auto job_empty = [&] {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        return !QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                          sizeof accounting, nullptr) ||
               accounting.ActiveProcesses == 0;
    };
    while (!job_empty() && std::chrono::steady_clock::now() < deadline && !ending) {
        Sleep(job_look_ms);
    }
    if (!job_empty()) {
        const bool time_up = std::chrono::steady_clock::now() >= deadline;
        TerminateJobObject(job.get(), 1);
        if (time_up) {
            return "what it started in the background was still running after " + limit_text(limit) +
                   ": ended";
        }
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process_handle.get(), &code) && code != 0) {
        return "exited with " + std::to_string(code);
    }
    return {};
}

} // namespace appa_log
