/*
 * Writes a manifest next to the running program that asks Windows for version 6 of the common
 * controls. ManifestLines holds the content, ManifestText joins it and WriteManifest puts it on
 * disk, throwing if any step fails.
 */
#include "manifest.h"

#include "forms/application.h"
#include "forms/error.h"

#include <windows.h>

// The arguments go into the XML unescaped, so they must not contain characters such as & or <. A
// tag may spread over several lines because XML allows line breaks between attributes.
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

std::string ManifestText(const std::string& name, const std::string& description,
                         const std::string& architecture) {
    std::string text;
    for (const std::string& line : ManifestLines(name, description, architecture))
        text += line + "\r\n";
    return text;
}

void WriteManifest(const std::string& name, const std::string& description) {
    std::string text = ManifestText(name, description);
    std::wstring program = forms::Application::ExecutablePath();
    if (program.empty())
        forms::ThrowLastError(L"Cannot find the program's own file.");
    // The suffix follows the full file name, as Windows expects: app.exe gets app.exe.manifest.
    std::wstring path = program + L".manifest";
    // CREATE_ALWAYS replaces an earlier manifest, and the share mode of 0 keeps others from
    // opening the file while it is being written.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        forms::ThrowLastError(L"Cannot create file \"" + path + L"\".");
    DWORD written = 0;
    BOOL wrote = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    // Saved at once, since CloseHandle may change the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!wrote || written != text.size()) {
        // A short write that WriteFile calls a success leaves no error code; a full disk is its usual
        // cause, and that message is one a user can act on.
        SetLastError(wrote ? ERROR_DISK_FULL : error);
        forms::ThrowLastError(L"Cannot write file \"" + path + L"\".");
    }
}
