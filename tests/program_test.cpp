// kelvanto.exe as a process, started the way a user starts it.
#include "manifest.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using support::Process;
using support::TempFolder;

namespace {

// The bytes the manifest test checked, for the program's own arguments.
std::string ExpectedManifest() {
    return ManifestText("kelvanto", "OKTELMA");
}

// Finds the program's error box, reads it, presses its button, and gives back its text.
std::wstring AnswerErrorBox(const Process& program) {
    HWND box = support::WaitForProcessWindow(program.Id(), L"#32770");
    if (box == nullptr)
        return L"(no error box)";
    std::wstring title = support::WindowText(box);
    std::wstring text = support::WindowText(GetDlgItem(box, 0xFFFF));
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return title + L": " + text;
}

TEST(Program, StartsAsAnAlwaysOnTopToolWindowCentredOnTheScreenAndClosesWithExitCodeZero) {
    TempFolder folder, elsewhere;
    folder.Copy(support::ProgramPath(), L"kelvanto.exe");
    Process program(folder.File(L"kelvanto.exe"), elsewhere.Path());
    HWND window = support::WaitForProcessWindow(program.Id(), L"Tsh");
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(support::WindowText(window), L"  zorvik_Multimetr APPA-109");
    LONG style = GetWindowLongW(window, GWL_STYLE), exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(style & WS_SYSMENU) << "close box";
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_NEAR((rect.left + rect.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((rect.top + rect.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    support::SaveScreenshot(window, "program-at-start");

    // The manifest lies beside the program, not in the folder it was started from.
    EXPECT_EQ(support::ReadFile(folder.File(L"kelvanto.exe.manifest")), ExpectedManifest());
    EXPECT_FALSE(support::FileExists(elsewhere.File(L"kelvanto.exe.manifest")));

    PostMessageW(window, WM_CLOSE, 0, 0); // what the close box sends
    EXPECT_EQ(program.Wait(10000), 0u);
}

// Declared in the headers only for newer Windows releases than the program asks for.
extern "C" DPI_AWARENESS_CONTEXT WINAPI GetWindowDpiAwarenessContext(HWND window);
extern "C" int WINAPI GetAwarenessFromDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);

TEST(Program, ItsWindowIsDpiAware) {
    TempFolder folder;
    folder.Copy(support::ProgramPath(), L"kelvanto.exe");
    Process program(folder.File(L"kelvanto.exe"), folder.Path());
    HWND window = support::WaitForProcessWindow(program.Id(), L"Tsh");
    ASSERT_NE(window, nullptr);
    // A window keeps the awareness its thread had when it was made. Windows starts a process without a
    // word on DPI in its manifest unaware (0), and the program declares itself system-aware (1); Wine
    // starts every process per-monitor aware (2) and refuses the declaration as a second one.
    int awareness = GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window));
    EXPECT_TRUE(awareness == 1 || awareness == 2) << "awareness " << awareness;
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.Wait(10000), 0u);
}

TEST(Program, RewritesTheManifestOnEveryStart) {
    TempFolder folder;
    folder.Copy(support::ProgramPath(), L"kelvanto.exe");
    for (int start = 0; start < 2; ++start) {
        Process program(folder.File(L"kelvanto.exe"), folder.Path());
        HWND window = support::WaitForProcessWindow(program.Id(), L"Tsh");
        ASSERT_NE(window, nullptr);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.Wait(10000), 0u);
        EXPECT_EQ(support::ReadFile(folder.File(L"kelvanto.exe.manifest")), ExpectedManifest())
            << "start " << start;
    }
}

// A start where the manifest cannot be written ends with the error box and exit code 1, and no window.
void ExpectFailedStart(const std::wstring& exe, const std::wstring& manifest) {
    Process program(exe, support::FolderOf(exe));
    std::wstring box = AnswerErrorBox(program);
    EXPECT_NE(box.find(L"kelvanto: Cannot create file \"" + manifest + L"\"."), std::wstring::npos)
        << std::string(box.begin(), box.end());
    EXPECT_EQ(program.Wait(10000), 1u);
    EXPECT_EQ(support::FindProcessWindow(program.Id(), L"Tsh"), nullptr);
}

TEST(Program, FailsToStartWhereTheManifestCannotBeCreated) {
    TempFolder folder;
    folder.Copy(support::ProgramPath(), L"kelvanto.exe");
    CreateDirectoryW(folder.File(L"kelvanto.exe.manifest").c_str(), nullptr);
    ExpectFailedStart(folder.File(L"kelvanto.exe"), folder.File(L"kelvanto.exe.manifest"));
}

TEST(Program, FailsToStartInAReadOnlyFolder) {
    // The test command mounts a read-only folder holding a copy of the program, where it can.
    const char* folder = std::getenv("KELVANTO_READONLY_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "no read-only folder was prepared";
    std::wstring exe = support::WinePath(std::string(folder) + "/kelvanto.exe");
    ExpectFailedStart(exe, exe + L".manifest");
}

} // namespace
