#pragma once
// A status bar with text panels, placed where its description says rather than docked by Windows.
#include "control.h"

#include <string>
#include <vector>

namespace forms {

struct StatusPanel {
    int width = 50; // design pixels; the last panel always runs to the end of the bar
    const wchar_t* text = L"";
};

struct StatusBarDescription {
    Bounds bounds;
    std::vector<StatusPanel> panels;
    bool sizeGrip = false;
};

class StatusBar : public Control {
  public:
    void Create(Form& parent, const StatusBarDescription& description);
    void SetPanelText(int panel, const std::wstring& text);
    std::wstring PanelText(int panel) const;
};

} // namespace forms
