// kelvanto: live readings of an APPA-109 multimeter, through its driver library DURU109N.dll.
#include "Unit1.h"
#include "forms/application.h"
#include "forms/error.h"
#include "manifest.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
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
