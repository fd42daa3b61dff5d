#pragma once
// The application object: common-control set-up, the message loop and the standard error box.
#include <windows.h>

#include <string>

namespace forms {

class Form;

class Application {
  public:
    // Registers the common control classes the form layer uses.
    static void Initialize();
    // Shows `main` and runs the message loop until it is closed; returns the quit code.
    static int Run(Form& main);
    // Tab, Shift+Tab and the arrow keys move between the controls of the window that `message` is
    // for, as in a dialog; true when the message was used up that way.
    static bool HandleDialogKeys(MSG& message);
    // The standard error box, owned by the main window while there is one. While a box is open a
    // further error is not stacked on top of it: the fault that raised it will come round again.
    static void ShowError(const std::wstring& message);
    // Shows the error being handled in the standard error box: called in a catch block at the
    // boundary of a window procedure or of the program's entry.
    static void HandleException();
    // The running program's file name without its folder and extension.
    static std::wstring Title();
    // The running program's full path, of any length; empty when Windows cannot give it, with the
    // reason in GetLastError.
    static std::wstring ExecutablePath();

  private:
    static Form* main_;
    static bool errorShown_;
};

} // namespace forms
