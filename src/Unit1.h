#pragma once
// The main window and the meter driver binding.
#include "forms/combobox.h"
#include "forms/form.h"
#include "forms/statusbar.h"
#include "forms/timer.h"
#include "forms/valuelist.h"

#include <windows.h>

#include <cstdint>
#include <string>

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

// The driver library's two entry points. Both use the standard Windows convention: every argument
// takes one 32-bit slot and the callee removes them (48 bytes for getdata, 8 for reinit).
using getdata_entry = void(__stdcall*)(char** mode, char** unit, char** range, char** mainFunction,
                                       char** mainUnit, char** subFunction, char** subUnit,
                                       std::int32_t* mainValue, std::int32_t* subValue,
                                       std::uint8_t* mainExponent, std::uint8_t* subExponent,
                                       std::int32_t* packetCount);
using reinit_entry = std::int32_t(__stdcall*)(std::int32_t port, std::int32_t open);

extern HMODULE hdll;
extern getdata_entry getdata;
extern reinit_entry reinit;
// Whether the most recent open call through reinit answered that the link is open.
extern std::uint8_t connected;

// One reading, with the driver's texts copied out of its buffers.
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

FARPROC getproc(const char* name);
void LoadDriver();
void OpenPort(std::int32_t port);
ReadingRecord FetchReading();
void CloseDriver();
