#pragma once
// The value list as screen readers meet it through MSAA: a table whose rows are its simple children,
// each named by its key and valued by its value cell. The object only reads the list; a client may
// hold it after the list's window has gone, and then every call fails as disconnected.
#include <windows.h>

#include <oleacc.h>

namespace forms {

class ValueList;

class AccessibleTable final : public IAccessible {
  public:
    explicit AccessibleTable(ValueList& list);
    AccessibleTable(const AccessibleTable&) = delete;
    AccessibleTable& operator=(const AccessibleTable&) = delete;

    // Child 1 is the title row, child 2 the first key row.
    static LONG ChildOfRow(int row) { return row + 1; }
    // The list's window is going: drop the list and the clients connected from other processes.
    void Disconnect();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

  private:
    ~AccessibleTable() = default;
    // The row a child id names, SelfRow for the table itself, or InvalidRow.
    static constexpr int SelfRow = -1;
    static constexpr int InvalidRow = -2;
    int RowOf(const VARIANT& child) const;
    // The checks each method starts with: every out-location given, and cleared; the list still there;
    // and, for a method about a child, the child the table or one of its rows, whose row `row` gets.
    // S_OK when the method may go on; otherwise its answer.
    template <typename... Out> HRESULT Ready(Out*... out) const {
        if (((out == nullptr) || ...))
            return E_POINTER;
        (Clear(out), ...);
        return list_ != nullptr ? S_OK : CO_E_OBJNOTCONNECTED;
    }
    template <typename... Out> HRESULT ReadyFor(const VARIANT& child, int& row, Out*... out) const {
        HRESULT ready = Ready(out...);
        row = ready == S_OK ? RowOf(child) : InvalidRow;
        return ready != S_OK ? ready : row == InvalidRow ? E_INVALIDARG : S_OK;
    }
    static void Clear(BSTR* text) { *text = nullptr; }
    static void Clear(IDispatch** object) { *object = nullptr; }
    static void Clear(long* number) { *number = 0; }
    static void Clear(VARIANT* variant);
    HRESULT CellText(VARIANT child, int column, BSTR* text);
    HRESULT NoText(VARIANT child, BSTR* text);
    bool HasFocus() const;

    LONG references_ = 1;
    ValueList* list_;
};

} // namespace forms
