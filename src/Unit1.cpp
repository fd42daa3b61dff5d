#include "Unit1.h"

#include "driverguard.h"
#include "forms/error.h"

#include <cstring>

Tsh* sh = nullptr;

HMODULE hdll = nullptr;
getdata_entry getdata = nullptr;
reinit_entry reinit = nullptr;
std::uint8_t connected = 0;

namespace {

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
            .keys = {L"Mode", L"Ed.izm.", L"Range", L"Main function", L"Main unit", L"Main exponente",
                     L"Main value", L"Sub function", L"Sub unit", L"Sub exponente", L"Sub value",
                     L"Packet count"},
            .keyColumnWidth = 100,
            .rowHeight = 16,
        },
    .lcomHint = L"Номер COM-порта",
};

const char DriverFile[] = "DURU109N.dll";

// std::to_wstring goes through the wide printf family, which would double the program's size; the
// narrow conversion does not, and a number's digits are the same in both.
std::wstring Decimal(long long value) {
    std::string digits = std::to_string(value);
    return std::wstring(digits.begin(), digits.end());
}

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
    if (connected) {
        StatusBar1.SetPanelText(0, L"connected!");
        if (getdata == nullptr) {
            for (int row = 1; row <= 12; ++row)
                list.SetCell(1, row, L"");
            return;
        }
        ReadingRecord r = FetchReading();
        list.SetCell(1, 1, forms::FromAnsi(r.mode.c_str()));
        list.SetCell(1, 2, forms::FromAnsi(r.unit.c_str()));
        list.SetCell(1, 3, forms::FromAnsi(r.range.c_str()));
        list.SetCell(1, 4, forms::FromAnsi(r.mainFunction.c_str()));
        list.SetCell(1, 5, forms::FromAnsi(r.mainUnit.c_str()));
        list.SetCell(1, 6, Decimal(r.mainExponent));
        list.SetCell(1, 7, Decimal(r.mainValue));
        list.SetCell(1, 8, forms::FromAnsi(r.subFunction.c_str()));
        list.SetCell(1, 9, forms::FromAnsi(r.subUnit.c_str()));
        list.SetCell(1, 10, Decimal(r.subExponent));
        list.SetCell(1, 11, Decimal(r.subValue));
        list.SetCell(1, 12, Decimal(r.packetCount));
    } else {
        StatusBar1.SetPanelText(0, L"not connected...");
        for (int row = 1; row <= 12; ++row)
            list.SetCell(1, row, L"");
    }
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
    getdata = reinterpret_cast<getdata_entry>(reinterpret_cast<void (*)()>(getproc("getdata")));
    reinit = reinterpret_cast<reinit_entry>(reinterpret_cast<void (*)()>(getproc("reinit")));
}

void OpenPort(std::int32_t port) {
    if (reinit == nullptr)
        return;
    std::int32_t answer = 0;
    GuardedDriverCall("reinit", [&] { answer = reinit(port, 1); });
    connected = (answer & 0xFF) != 0;
}

ReadingRecord FetchReading() {
    char* texts[7] = {};
    std::int32_t mainValue = 0, subValue = 0, packetCount = 0;
    std::uint8_t mainExponent = 0, subExponent = 0;
    GuardedDriverCall("getdata", [&] {
        getdata(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5], &texts[6], &mainValue,
                &subValue, &mainExponent, &subExponent, &packetCount);
    });
    // The texts live in the driver's buffers: copy them before anything else calls into it. Measuring
    // them reads the driver's memory, so a bad pointer is a driver fault like any other.
    std::size_t lengths[7] = {};
    GuardedDriverCall("getdata", [&] {
        for (int i = 0; i < 7; ++i)
            lengths[i] = texts[i] != nullptr ? std::strlen(texts[i]) : 0;
    });
    ReadingRecord record;
    std::string* copies[7] = {&record.mode,     &record.unit,        &record.range,  &record.mainFunction,
                              &record.mainUnit, &record.subFunction, &record.subUnit};
    for (int i = 0; i < 7; ++i)
        if (texts[i] != nullptr)
            copies[i]->assign(texts[i], lengths[i]);
    record.mainValue = mainValue;
    record.subValue = subValue;
    record.mainExponent = mainExponent;
    record.subExponent = subExponent;
    record.packetCount = packetCount;
    return record;
}

void CloseDriver() {
    if (hdll == nullptr)
        return;
    if (reinit != nullptr)
        GuardedDriverCall("reinit", [&] { reinit(0, 0); });
    FreeLibrary(hdll);
}
