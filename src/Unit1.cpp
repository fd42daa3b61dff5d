#include "Unit1.h"

#include "driverguard.h"
#include "forms/text.h"

#include <utility>

Tsh* sh = nullptr;

DriverLibrary driverLibrary;
HMODULE& hdll = driverLibrary.module;
GetdataEntry& getdata = driverLibrary.getdata;
ReinitEntry& reinit = driverLibrary.reinit;
std::uint8_t connected = 0;

namespace {

std::wstring AnsiText(const std::string& text) {
    return forms::FromAnsi(text.c_str());
}

// std::to_wstring goes through the wide printf family, which would double the program's size; the
// narrow conversion does not, and a number's digits are the same in both.
std::wstring Decimal(long long value) {
    std::string digits = std::to_string(value);
    return std::wstring(digits.begin(), digits.end());
}

} // namespace

const std::array<ReadingRow, 12> ReadingRows = {{
    {L"Mode", [](const ReadingRecord& r) { return AnsiText(r.mode); }},
    {L"Ed.izm.", [](const ReadingRecord& r) { return AnsiText(r.unit); }},
    {L"Range", [](const ReadingRecord& r) { return AnsiText(r.range); }},
    {L"Main function", [](const ReadingRecord& r) { return AnsiText(r.mainFunction); }},
    {L"Main unit", [](const ReadingRecord& r) { return AnsiText(r.mainUnit); }},
    {L"Main exponente", [](const ReadingRecord& r) { return Decimal(r.mainExponent); }},
    {L"Main value", [](const ReadingRecord& r) { return Decimal(r.mainValue); }},
    {L"Sub function", [](const ReadingRecord& r) { return AnsiText(r.subFunction); }},
    {L"Sub unit", [](const ReadingRecord& r) { return AnsiText(r.subUnit); }},
    {L"Sub exponente", [](const ReadingRecord& r) { return Decimal(r.subExponent); }},
    {L"Sub value", [](const ReadingRecord& r) { return Decimal(r.subValue); }},
    {L"Packet count", [](const ReadingRecord& r) { return Decimal(r.packetCount); }},
}};

std::vector<std::wstring> RowTexts(const ReadingRecord& record) {
    std::vector<std::wstring> texts;
    for (const ReadingRow& row : ReadingRows)
        texts.push_back(row.text(record));
    return texts;
}

namespace {

std::vector<const wchar_t*> RowKeys() {
    std::vector<const wchar_t*> keys;
    for (const ReadingRow& row : ReadingRows)
        keys.push_back(row.key);
    return keys;
}

// The window as it is stored: pixels at 96 DPI for a font text height of 13.
struct TshDescription {
    forms::FormDescription form;
    forms::ComboBoxDescription lcom;
    forms::StatusBarDescription StatusBar1;
    forms::TimerDescription Timer1;
    forms::ValueListDescription list;
    const wchar_t* lcomHint;
};

const TshDescription shDescription = {
    .form =
        {
            .className = L"Tsh",
            .caption = L"  zorvik_Multimetr APPA-109",
            .clientWidth = 247,
            .clientHeight = 286,
            .fontName = L"Tahoma",
            .fontHeight = -11,
            .toolWindow = true,
            .stayOnTop = true,
            .centredOnScreen = true,
            .showHints = true,
        },
    .lcom =
        {
            .bounds = {8, 239, 233, 21},
            .tabOrder = 0,
            .items = {L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
                      L"COM10", L"COM11", L"COM12", L"COM13", L"COM14"},
            .text = L"COM1",
            .dropDownCount = 8,
            .autoComplete = true,
        },
    .StatusBar1 =
        {
            .bounds = {0, 267, 247, 19},
            .panels = {{190, L"not connected..."}},
            .sizeGrip = false,
        },
    .Timer1 = {.interval = 1000, .enabled = true},
    .list =
        {
            .bounds = {8, 8, 233, 225},
            .tabOrder = 2,
            .keyTitle = L"Наименование:",
            .valueTitle = L"Значение:",
            .keys = RowKeys(),
            .keyColumnWidth = 100,
            .rowHeight = 16,
        },
    .lcomHint = L"Номер COM-порта",
};

const char DriverFile[] = "DURU109N.dll";

} // namespace

Tsh::Tsh() {
    const TshDescription& d = shDescription;
    CreateForm(d.form);
    lcom.Create(*this, d.lcom);
    StatusBar1.Create(*this, d.StatusBar1);
    Timer1.Create(*this, d.Timer1);
    list.Create(*this, d.list);
    SetHint(lcom, d.lcomHint);

    lcom.OnChange = [this](forms::Component& sender) { lcomChange(sender); };
    Timer1.OnTimer = [this](forms::Component& sender) { Timer1Timer(sender); };
    OnCreate = [this](forms::Component& sender) { FormCreate(sender); };
    OnDestroy = [this](forms::Component& sender) { FormDestroy(sender); };
    FinishCreate();
}

void Tsh::FormCreate(forms::Component&) {
    LoadDriver();
}

void Tsh::FormDestroy(forms::Component&) {
    CloseDriver();
}

void Tsh::lcomChange(forms::Component&) {
    OpenPort(lcom.ItemIndex() + 1);
}

void Tsh::Timer1Timer(forms::Component&) {
    StatusBar1.SetPanelText(0, connected ? L"connected!" : L"not connected...");
    // Without a getdata entry there is nothing to show, connected or not.
    std::vector<std::wstring> texts = connected && getdata != nullptr
                                          ? RowTexts(FetchReading())
                                          : std::vector<std::wstring>(ReadingRows.size());
    for (std::size_t row = 1; row <= texts.size(); ++row)
        list.SetCell(1, int(row), texts[row - 1]);
}

FARPROC getproc(const char* name) {
    return GetProcAddress(hdll, name);
}

// Only the program's own folder and the system folders may supply the driver: a DURU109N.dll planted
// in the current folder or on PATH must not run inside the program. Windows releases before the
// function existed fall back to taking the current folder out of the search.
static void RestrictLibrarySearch() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefaultDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(
            kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr));
    if (setDefaultDirectories == nullptr || !setDefaultDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        SetDllDirectoryW(L"");
}

void LoadDriver() {
    RestrictLibrarySearch();
    hdll = LoadLibraryA(DriverFile);
    if (hdll == nullptr)
        return;
    // The casts go through void (*)() because the entry points' real types are only known to us.
    getdata = reinterpret_cast<GetdataEntry>(reinterpret_cast<void (*)()>(getproc("getdata")));
    reinit = reinterpret_cast<ReinitEntry>(reinterpret_cast<void (*)()>(getproc("reinit")));
}

void OpenPort(std::int32_t port) {
    if (reinit == nullptr)
        return;
    std::int32_t answer = 0;
    GuardedDriverCall("reinit", [&] { answer = reinit(port, 1); });
    // Only the low byte counts: the answer is a one-byte truth value, and what a driver leaves in the
    // rest of the register is not part of it.
    connected = (answer & 0xFF) != 0;
}

ReadingRecord FetchReading() {
    using namespace duru109n;
    GetdataLocations at;
    GuardedDriverCall("getdata", [&] { CallGetdata(getdata, at); });
    // Before anything else calls into the driver, which may reuse the buffers. A bad text pointer is a
    // driver fault like any other.
    std::size_t lengths[TextCount];
    GuardedDriverCall("reading getdata's texts", [&] { MeasureTexts(at.texts, lengths); });
    auto texts = CopyTexts(at.texts, lengths);
    return {texts[Mode],     texts[Unit],        texts[Range],   texts[MainFunction],
            texts[MainUnit], texts[SubFunction], texts[SubUnit], at.mainValue,
            at.subValue,     at.mainExponent,    at.subExponent, at.packetCount};
}

void DriverLibrary::Close() {
    if (module == nullptr)
        return;
    // Forgotten before the call: should the driver fault in it, the library stays loaded (its threads
    // may still run), but nothing reaches it any more.
    HMODULE loaded = std::exchange(module, nullptr);
    ReinitEntry close = std::exchange(reinit, nullptr);
    getdata = nullptr;
    if (close != nullptr)
        GuardedDriverCall("reinit", [&] { close(0, 0); });
    FreeLibrary(loaded);
}

void CloseDriver() {
    driverLibrary.Close();
}
