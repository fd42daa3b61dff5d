#include "manifest.h"

#include "forms/error.h"

#include <windows.h>

std::vector<std::string> ManifestLines(const std::string& name, const std::string& description,
                                       const std::string& architecture) {
    return {
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
        R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1")",
        R"(manifestVersion="1.0">)",
        R"(<assemblyIdentity)",
        R"(name=")" + name + R"(")",
        R"(processorArchitecture=")" + architecture + R"(")",
        R"(version="1.0.0.0")",
        R"(type="win32"/>)",
        "<description>" + description + "</description>",
        R"(<dependency>)",
        R"(<dependentAssembly>)",
        R"(<assemblyIdentity)",
        R"(type="win32")",
        R"(name="Microsoft.Windows.Common-Controls")",
        R"(version="6.0.0.0")",
        R"(processorArchitecture=")" + architecture + R"(")",
        R"(publicKeyToken="6595b64144ccf1df")",
        R"(language="*")",
        R"(/>)",
        R"(</dependentAssembly>)",
        R"(</dependency>)",
        R"(</assembly>)",
    };
}

// The executable's own path, wide, so that a folder name outside the ANSI code page still works.
static std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            forms::ThrowLastError(L"Cannot find the program's own file.");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void WriteManifest(const std::string& name, const std::string& description) {
    std::string text;
    for (const std::string& line : ManifestLines(name, description))
        text += line + "\r\n";

    std::wstring path = ExecutablePath() + L".manifest";
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        forms::ThrowLastError(L"Cannot create file \"" + path + L"\".");
    DWORD written = 0;
    BOOL wrote = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!wrote || written != text.size()) {
        SetLastError(wrote ? ERROR_DISK_FULL : error);
        forms::ThrowLastError(L"Cannot write file \"" + path + L"\".");
    }
}
