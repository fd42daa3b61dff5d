#pragma once
// A top-level window built from a stored description, with named child controls as members of the
// derived class. The window procedure finds the object through lpCreateParams at WM_NCCREATE.
#include "component.h"
#include "scale.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace forms {

class Control;
class Timer;

struct FormDescription {
    const wchar_t* className = L"";
    const wchar_t* caption = L"";
    int clientWidth = 0;
    int clientHeight = 0;
    const wchar_t* fontName = L"Tahoma";
    int fontHeight = -11; // at 96 DPI, as a LOGFONT height
    bool toolWindow = false;
    bool stayOnTop = false;
    bool centredOnScreen = false;
    bool showHints = false;
};

class Form : public Component {
  public:
    Form() = default;
    ~Form() override;

    HWND Handle() const { return handle_; }
    const Scale& Scaling() const { return scale_; }
    HFONT Font() const { return font_; }

    void Show();
    // Runs the destruction event; the window and its children are gone afterwards.
    void Destroy();

    Event OnCreate;
    Event OnDestroy;

  protected:
    // Makes the window from `description`; the derived class then creates its controls and calls
    // FinishCreate, which fixes the tab order and runs the creation event.
    void CreateForm(const FormDescription& description);
    void FinishCreate();
    void SetHint(const Control& control, const std::wstring& text);

  private:
    friend class Control;
    friend class Timer;
    void Adopt(Control& control);
    void StartTimer(Timer& timer, UINT interval);
    void StopTimer(Timer& timer);

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void PlaceAtFirstShow();

    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND lastFocus_ = nullptr;
    Scale scale_;
    bool centred_ = false;
    bool shownOnce_ = false;
    bool destroyed_ = false;
    std::vector<Control*> controls_;
    std::map<UINT_PTR, Timer*> timers_;
    UINT_PTR lastTimerId_ = 0;
};

} // namespace forms
