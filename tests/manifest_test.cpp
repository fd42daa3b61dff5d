/*
 * Checks the manifest text against a copy spelled out here, then checks the file that
 * WriteManifest puts beside the running test executable. The two file tests share that one path:
 * one first fills it with an older file, the other blocks it with a folder. Each therefore clears
 * the path again before it checks results, or the other could not set up its own case.
 */
#include "forms/application.h"
#include "forms/error.h"
#include "manifest.h"
#include "support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The file as Windows must find it, for one architecture, character for character.
std::string Expected(const std::string& architecture, const std::string& name = "kelvanto",
                     const std::string& description = "OKTELMA") {
    // The architecture goes in twice, for the program itself and for the common controls it
    // depends on. Name and description are inserted exactly as given. The text has 22 lines, each
    // ended by CR LF, the last one included.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"\r\n"
           "manifestVersion=\"1.0\">\r\n"
           "<assemblyIdentity\r\n"
           "name=\"" +
           name +
           "\"\r\n"
           "processorArchitecture=\"" +
           architecture +
           "\"\r\n"
           "version=\"1.0.0.0\"\r\n"
           "type=\"win32\"/>\r\n"
           "<description>" +
           description +
           "</description>\r\n"
           "<dependency>\r\n"
           "<dependentAssembly>\r\n"
           "<assemblyIdentity\r\n"
           "type=\"win32\"\r\n"
           "name=\"Microsoft.Windows.Common-Controls\"\r\n"
           "version=\"6.0.0.0\"\r\n"
           "processorArchitecture=\"" +
           architecture +
           "\"\r\n"
           "publicKeyToken=\"6595b64144ccf1df\"\r\n"
           "language=\"*\"\r\n"
           "/>\r\n"
           "</dependentAssembly>\r\n"
           "</dependency>\r\n"
           "</assembly>\r\n";
}

std::wstring OwnManifest() {
    return forms::Application::ExecutablePath() + L".manifest";
}

TEST(Manifest, LinesForBothArchitectures) {
    // Both architectures are passed explicitly, so a single build checks both texts.
    for (const char* architecture : {"x86", "amd64"}) {
        SCOPED_TRACE(architecture);
        std::vector<std::string> lines = ManifestLines("kelvanto", "OKTELMA", architecture);
        EXPECT_EQ(lines.size(), 22u);
        EXPECT_EQ(ManifestText("kelvanto", "OKTELMA", architecture), Expected(architecture));
    }
    // A build declares its own architecture.
    EXPECT_STREQ(ManifestArchitecture, sizeof(void*) == 8 ? "amd64" : "x86");
}

TEST(Manifest, WritesArgumentsUnchangedBesideTheExecutableAndReplacesAnEarlierFile) {
    std::wstring path = OwnManifest();
    // The 5000 bytes are longer than the manifest, so if the old file were overwritten without
    // being cut, a tail of x would remain and the comparison would fail.
    std::string longer(5000, 'x');
    HANDLE old = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(old, longer.data(), DWORD(longer.size()), &written, nullptr);
    CloseHandle(old);

    // The markup characters and the outer spaces must reach the file as they are.
    WriteManifest("a<b&c", " x & <y> ");
    std::string bytes = support::ReadFile(path);
    DeleteFileW(path.c_str());
    EXPECT_EQ(bytes, Expected(sizeof(void*) == 8 ? "amd64" : "x86", "a<b&c", " x & <y> "));
    // The file must start directly with the XML declaration, without a UTF-8 byte order mark.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(Manifest, FailureNamesTheFile) {
    std::wstring path = OwnManifest();
    // A folder standing where the file would go makes it impossible to create, even for root.
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    // Stays empty if nothing is thrown, so the search below fails in that case too.
    std::wstring message;
    try {
        WriteManifest("kelvanto", "OKTELMA");
    } catch (const forms::Error& error) {
        message = error.Message();
    }
    RemoveDirectoryW(path.c_str());
    EXPECT_NE(message.find(L"Cannot create file \"" + path + L"\"."), std::wstring::npos)
        << forms::ToUtf8(message);
}

} // namespace
