// A stand-in for the meter's driver library with the same file name and entry points. It answers as
// the shared control block says and logs every call there; the program cannot tell it from a driver.
#include "shared_block.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using testdriver::Call;
using testdriver::CallKind;
using testdriver::SharedBlock;

namespace {

SharedBlock* control = nullptr;
char handedOut[testdriver::TextCount][testdriver::TextSize];

void Log(CallKind kind, std::int32_t port = 0, std::int32_t open = 0) {
    if (control == nullptr)
        return;
    LONG index = InterlockedIncrement(reinterpret_cast<volatile LONG*>(&control->callCount)) - 1;
    if (index < testdriver::MaxCalls)
        control->calls[index] = Call{kind, port, open};
}

void Attach() {
    char name[128];
    DWORD length = GetEnvironmentVariableA(testdriver::MappingVariable, name, sizeof name);
    if (length == 0 || length >= sizeof name)
        return;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr)
        return;
    control = static_cast<SharedBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedBlock)));
    CloseHandle(mapping);
}

// Never inlined or analysed, so the caller's try block around it is kept.
[[gnu::noipa]] void Fault() {
    *static_cast<volatile int*>(nullptr) = 1;
}

#if defined(_WIN64)
void FaultUnderOwnFrame() {
    // The handler the system would call for this frame is named in the function's unwind data.
    try {
        Fault();
    } catch (...) {
    }
}

// A 64-bit thread keeps no chain of frame handlers that a fault could leave stale.
void CheckFrameChain() {
}
#else
struct FrameRecord {
    FrameRecord* next;
    void* handler;
};

FrameRecord* const ChainEnd = reinterpret_cast<FrameRecord*>(~std::uintptr_t(0));

extern "C" EXCEPTION_DISPOSITION __cdecl OwnFrameHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
    return ExceptionContinueSearch;
}

void FaultUnderOwnFrame() {
    FrameRecord record;
    asm volatile("movl %%fs:0, %0" : "=r"(record.next));
    record.handler = reinterpret_cast<void*>(&OwnFrameHandler);
    asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
    Fault();
    asm volatile("movl %0, %%fs:0" : : "r"(record.next) : "memory");
}

// The checks the system makes before it trusts the chain with an exception: every record lies on
// this thread's stack above the caller's frames, each one above the one before it.
void CheckFrameChain() {
    FrameRecord* record;
    std::uintptr_t stackBase, stackLimit;
    asm volatile("movl %%fs:0, %0" : "=r"(record));
    asm volatile("movl %%fs:4, %0" : "=r"(stackBase));
    asm volatile("movl %%fs:8, %0" : "=r"(stackLimit));
    auto lowest = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    lowest = lowest > stackLimit ? lowest : stackLimit;
    for (std::uintptr_t below = lowest; record != ChainEnd; record = record->next) {
        auto at = reinterpret_cast<std::uintptr_t>(record);
        if (at < below || at + sizeof(FrameRecord) > stackBase || at % 4 != 0) {
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(&control->unsoundFrameChains));
            return;
        }
        below = at + sizeof(FrameRecord);
    }
}
#endif

DWORD WINAPI Scribble(void*) {
    Sleep(30);
    for (auto& text : handedOut)
        std::memcpy(text, "overwritten", 12);
    return 0;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        Attach();
        Log(CallKind::Load);
    } else if (reason == DLL_PROCESS_DETACH) {
        Log(CallKind::Unload);
    }
    return TRUE;
}

extern "C" std::int32_t __stdcall reinit(std::int32_t port, std::int32_t open) {
    Log(CallKind::Reinit, port, open);
    return control != nullptr ? control->reinitAnswer : 0;
}

extern "C" void __stdcall getdata(char** mode, char** unit, char** range, char** mainFunction,
                                  char** mainUnit, char** subFunction, char** subUnit,
                                  std::int32_t* mainValue, std::int32_t* subValue, std::uint8_t* mainExponent,
                                  std::uint8_t* subExponent, std::int32_t* packetCount) {
    Log(CallKind::Getdata);
    if (control == nullptr)
        return;
    CheckFrameChain();
    static std::int32_t getdataCalls = 0;
    ++getdataCalls;
    if (control->faultInGetdata)
        Fault();
    if (control->faultUnderOwnFrame)
        FaultUnderOwnFrame();
    char** texts[testdriver::TextCount] = {mode, unit, range, mainFunction, mainUnit, subFunction, subUnit};
    for (int i = 0; i < testdriver::TextCount; ++i) {
        std::memcpy(handedOut[i], control->texts[i], testdriver::TextSize);
        handedOut[i][testdriver::TextSize - 1] = '\0';
        *texts[i] = control->textIsNull[i] ? nullptr : handedOut[i];
    }
    if (control->unreadableModeText)
        *mode = reinterpret_cast<char*>(0x10);
    if (!control->leaveNumbersAlone) {
        *mainValue = control->mainValue;
        *subValue = control->subValue;
        // Exactly one byte each: the caller's locations are single bytes.
        *mainExponent = control->mainExponent;
        *subExponent = control->subExponent;
        *packetCount = control->countGetdataCalls ? getdataCalls : control->packetCount;
    }
    if (control->scribbleAfterReturn) {
        HANDLE thread = CreateThread(nullptr, 0, Scribble, nullptr, 0, nullptr);
        if (thread != nullptr)
            CloseHandle(thread);
    }
}

// The definitions above must keep the types the program calls them through.
static_assert(std::is_same_v<decltype(&reinit), ReinitEntry>);
static_assert(std::is_same_v<decltype(&getdata), GetdataEntry>);
