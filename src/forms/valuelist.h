#pragma once
// A read-only two-column key/value grid: a title row over a fixed key column and a value column.
// Whole rows are selected; the current row is always drawn highlighted and moves with the mouse and
// the arrow keys. Screen readers read it as a table through MSAA (each row named by its key and valued
// by its value); Ctrl+C copies the key rows as "key<TAB>value" lines; the window text is the whole
// contents in the same form, for programs that only read window texts.
#include "control.h"

#include <string>
#include <vector>

namespace forms {

class AccessibleTable;

struct ValueListDescription {
    Bounds bounds;
    int tabOrder = 0;
    const wchar_t* keyTitle = L"";
    const wchar_t* valueTitle = L"";
    std::vector<const wchar_t*> keys;
    int keyColumnWidth = 100; // the value column fills the rest of the client width
    int rowHeight = 16;       // grid lines of one pixel lie between the rows
};

class ValueList : public Control {
  public:
    void Create(Form& parent, const ValueListDescription& description);
    // Row 0 is the title row; column 0 holds the keys and column 1 the values.
    void SetCell(int column, int row, const std::wstring& text);
    const std::wstring& Cell(int column, int row) const;
    int RowCount() const { return int(cells_.size()); }
    int Row() const { return row_; }
    void SetRow(int row);
    // The cell's rectangle in client pixels, without the grid lines around it.
    RECT CellRect(int column, int row) const;

  protected:
    void Detach() override;

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc, const RECT& client);
    std::wstring Contents() const;
    int RowAt(int y) const;
    void CopyToClipboard() const;
    LRESULT AccessibleObject(WPARAM wParam, LPARAM lParam);
    // Tells screen readers of a change to `row`.
    void Announce(DWORD event, int row) const;
    void ReleaseAccessible();

    struct RowCells {
        std::wstring key;
        std::wstring value;
    };
    std::vector<RowCells> cells_;
    HFONT font_ = nullptr;
    int keyWidth_ = 0;
    int rowHeight_ = 0;
    int row_ = 1;
    AccessibleTable* accessible_ = nullptr;
    bool comStarted_ = false;
};

} // namespace forms
