#pragma once
// The main window and the meter driver binding.
#include "forms/combobox.h"
#include "forms/form.h"
#include "forms/statusbar.h"
#include "forms/timer.h"
#include "forms/valuelist.h"

#include "duru109n.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class Tsh : public forms::Form {
  public:
    Tsh();
    // The window goes before the controls it holds, so no message reaches a control that is gone.
    ~Tsh() override { Destroy(); }

    forms::ComboBox lcom;
    forms::StatusBar StatusBar1;
    forms::Timer Timer1;
    forms::ValueList list;

    void FormCreate(forms::Component& Sender);
    void Timer1Timer(forms::Component& Sender);
    void lcomChange(forms::Component& Sender);
    void FormDestroy(forms::Component& Sender);
};

extern Tsh* sh;

// The loaded driver library and its two entry points, held in one place: closing the library clears
// the entries with it, so nothing can call into code that is gone.
class DriverLibrary {
  public:
    HMODULE module = nullptr;
    GetdataEntry getdata = nullptr;
    ReinitEntry reinit = nullptr;

    // Tells the driver to close its link, unloads it and forgets the entries.
    void Close();
};
extern DriverLibrary driverLibrary;

// The names the binding is known by, for the members of driverLibrary.
extern HMODULE& hdll;
extern GetdataEntry& getdata;
extern ReinitEntry& reinit;
// Whether the most recent open call through reinit answered that the link is open.
extern std::uint8_t connected;

// One reading, with the driver's texts copied out of its buffers. Not the protocol's record of the same
// name: the program knows a driver only by its calling interface.
struct ReadingRecord {
    std::string mode;
    std::string unit;
    std::string range;
    std::string mainFunction;
    std::string mainUnit;
    std::string subFunction;
    std::string subUnit;
    std::int32_t mainValue = 0;
    std::int32_t subValue = 0;
    std::uint8_t mainExponent = 0;
    std::uint8_t subExponent = 0;
    std::int32_t packetCount = 0;
};

// A row of `list` below the title row: its key, and how the record's value becomes its text.
struct ReadingRow {
    const wchar_t* key;
    std::wstring (*text)(const ReadingRecord& record);
};
// Rows 1 to 12, in the window's order, which is not the record's: each exponent sits above its value.
extern const std::array<ReadingRow, 12> ReadingRows;
// The value column of rows 1 to 12 for `record`.
std::vector<std::wstring> RowTexts(const ReadingRecord& record);

FARPROC getproc(const char* name);
void LoadDriver();
void OpenPort(std::int32_t port);
ReadingRecord FetchReading();
void CloseDriver();
