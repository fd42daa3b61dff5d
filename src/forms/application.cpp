/*
 * Runs the program's message loop and shows its errors. Run publishes the main form in main_ for
 * as long as the loop lasts, and ShowError uses it as the owner of the box. HandleException feeds
 * ShowError from a catch block, choosing the text by exception type.
 */
#include "application.h"

#include "error.h"
#include "form.h"

#include <windows.h>
#include <commctrl.h>

namespace forms {

Form* Application::main_ = nullptr;
bool Application::errorShown_ = false;

void Application::Initialize() {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    if (!InitCommonControlsEx(&controls))
        throw Error(L"Cannot initialise the Windows common controls.");
}

std::wstring Application::ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // On success the length leaves out the terminating null and so is below the buffer size. A
        // cut path returns the full size, and the buffer grows from 260 to 520 and so on.
        DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        // A path that does not fit comes back cut to the buffer's size.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring Application::Title() {
    std::wstring title = ExecutablePath();
    // Without a separator, npos + 1 wraps to 0 and the whole name stays. Only the last extension
    // goes: "app.v2.exe" gives "app.v2".
    title = title.substr(title.find_last_of(L"\\/") + 1);
    auto dot = title.find_last_of(L'.');
    return dot == std::wstring::npos ? title : title.substr(0, dot);
}

void Application::ShowError(const std::wstring& message) {
    if (errorShown_)
        return;
    // MessageBoxW pumps messages itself, so window procedures can fail and come back here while
    // the box is open.
    errorShown_ = true;
    HWND owner = main_ != nullptr && IsWindowVisible(main_->Handle()) ? main_->Handle() : nullptr;
    MessageBoxW(owner, message.c_str(), Title().c_str(), MB_OK | MB_ICONERROR | (owner ? 0 : MB_TOPMOST));
    errorShown_ = false;
}

void Application::HandleException() {
    try {
        // Rethrows the exception in flight; with none, the program terminates. Error must be
        // caught before its base class std::exception.
        throw;
    } catch (const Error& error) {
        ShowError(error.Message());
    } catch (const std::exception& error) {
        ShowError(FromUtf8(error.what()));
    } catch (...) {
        ShowError(L"An unknown error occurred.");
    }
}

bool Application::HandleDialogKeys(MSG& message) {
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    return root != nullptr && IsDialogMessageW(root, &message);
}

int Application::Run(Form& main) {
    main_ = &main;
    main.Show();
    MSG message;
    int got;
    // GetMessageW returns 0 for WM_QUIT and -1 on failure, so the result is kept as an int.
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1)
            break;
        if (HandleDialogKeys(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    main_ = nullptr;
    return got == -1 ? 1 : int(message.wParam);
}

} // namespace forms
