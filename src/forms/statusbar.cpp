/*
 * Creates a status bar divided into text panels and reads and writes their texts. The texts live
 * in the window itself, with no copy kept in the object, so both accessors work only once Create
 * has made the window.
 */
#include "statusbar.h"

#include "error.h"
#include "form.h"

#include <commctrl.h>

namespace forms {

void StatusBar::Create(Form& parent, const StatusBarDescription& description) {
    // CCS_NORESIZE keeps the stored height; the bar would otherwise size itself from its font.
    DWORD style = CCS_NOPARENTALIGN | CCS_NORESIZE | (description.sizeGrip ? SBARS_SIZEGRIP : 0);
    CreateHandle(parent, STATUSCLASSNAMEW, style, 0, description.bounds, NoTabStop, L"status bar");
    // The bar keeps the system's status-bar font, not the form's.
    SendMessageW(Handle(), WM_SETFONT, 0, FALSE);

    std::vector<int> edges;
    // SB_SETPARTS takes right edges, not widths, and -1 means the bar's end: three panels of 50 at
    // scale 1 give 50, 100, 150, sent as 50, 100, -1.
    int edge = 0;
    for (const StatusPanel& panel : description.panels) {
        edge += parent.Scaling()(panel.width);
        edges.push_back(edge);
    }
    if (!edges.empty())
        edges.back() = -1;
    if (!SendMessageW(Handle(), SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data())))
        throw Error(L"Cannot lay out the status bar's panels.");
    for (size_t i = 0; i < description.panels.size(); ++i)
        SetPanelText(int(i), description.panels[i].text);
}

// Unchanged text is not sent again, which spares a repaint.
void StatusBar::SetPanelText(int panel, const std::wstring& text) {
    if (PanelText(panel) == text)
        return;
    SendMessageW(Handle(), SB_SETTEXTW, panel, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring StatusBar::PanelText(int panel) const {
    LRESULT info = SendMessageW(Handle(), SB_GETTEXTLENGTHW, panel, 0);
    // The low word is the length, the high word the drawing style. The extra character takes the
    // terminator and is cut off below.
    std::wstring text(LOWORD(info) + 1, L'\0');
    SendMessageW(Handle(), SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(text.data()));
    text.resize(LOWORD(info));
    return text;
}

} // namespace forms
