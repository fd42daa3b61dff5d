// kelvanto: live readings of an APPA-109 multimeter, through its driver library DURU109N.dll.
#include "Unit1.h"
#include "forms/application.h"
#include "forms/error.h"
#include "manifest.h"

#include <windows.h>

// Without a declaration the system stretches the window's bitmap on screens above 96 DPI and the
// form's own scaling never sees the screen's real text height. The manifest stays as it is, so the
// declaration is made through the API, looked up at run time: SetProcessDpiAwarenessContext exists from
// Windows 10 1703, SetProcessDPIAware from Vista; on older systems there is nothing to declare.
static void DeclareSystemDpiAware() {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (user == nullptr)
        return;
    using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using SetAwareFunction = BOOL(WINAPI*)();
    auto setContext = reinterpret_cast<SetContextFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    if (setContext != nullptr && setContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE))
        return;
    auto setAware = reinterpret_cast<SetAwareFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(user, "SetProcessDPIAware")));
    if (setAware != nullptr)
        setAware();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        DeclareSystemDpiAware();
        WriteManifest("kelvanto", "OKTELMA");
        forms::Application::Initialize();
        Tsh form;
        sh = &form;
        int code = forms::Application::Run(form);
        form.Destroy();
        return code;
    } catch (...) {
        forms::Application::HandleException();
        return 1;
    }
}
