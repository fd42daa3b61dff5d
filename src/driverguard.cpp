#include "driverguard.h"

#include "forms/error.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Guard {
    void* resume[5]; // __builtin_setjmp's buffer
    volatile bool active;
    DWORD thread;
    DWORD code;
    void* address;
};

Guard guard;

bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
        return true;
    }
    return false;
}

[[noreturn]] void Resume() {
    __builtin_longjmp(guard.resume, 1);
}

// A vectored handler sees the fault before any frame handler, also when the faulting frames belong to
// a compiler that knows nothing of ours. It only acts on the guarded thread inside a guarded call.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    if (!guard.active || GetCurrentThreadId() != guard.thread ||
        !IsProcessorFault(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    guard.active = false;
    guard.code = info->ExceptionRecord->ExceptionCode;
    guard.address = info->ExceptionRecord->ExceptionAddress;
    CONTEXT& context = *info->ContextRecord;
    // Resume runs on the faulting stack, below what the fault left there, aligned as at a call.
#if defined(_WIN64)
    context.Rsp = ((context.Rsp - 256) & ~DWORD64(15)) - 8;
    context.Rip = reinterpret_cast<DWORD64>(&Resume);
#else
    context.Esp = ((context.Esp - 256) & ~DWORD(15)) - 4;
    context.Eip = reinterpret_cast<DWORD>(&Resume);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::wstring FaultName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return L"an access violation";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return L"a division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return L"an illegal instruction";
    }
    return L"a processor fault";
}

// Upper-case hexadecimal digits, at least `width` of them. Not swprintf: the wide printf family would
// double the program's size for the one message that uses it.
std::wstring Hexadecimal(std::uintptr_t value, std::size_t width) {
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[value % 16]);
        value /= 16;
    } while (value != 0);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), L'0');
    return digits;
}

} // namespace

void GuardedDriverCall(const char* what, const std::function<void()>& call) {
    static PVOID handler = AddVectoredExceptionHandler(1, OnFault);
    if (handler == nullptr)
        forms::ThrowLastError(L"Cannot watch the meter driver for faults.");
#if !defined(_WIN64)
    // A 32-bit thread keeps frame handlers in a chain on the stack; those of the driver's frames that
    // the fault skipped must not stay registered.
    void* handlers;
    asm volatile("movl %%fs:0, %0" : "=r"(handlers));
#endif
    guard.thread = GetCurrentThreadId();
    if (__builtin_setjmp(guard.resume) == 0) {
        guard.active = true;
        call();
        guard.active = false;
        return;
    }
    // The jump back restores only the frame and stack pointers: the registers a caller keeps across
    // calls still hold whatever the faulting code left in them. Clobbering them here makes this
    // function save them on entry, so the error below unwinds into callers that find their own values.
#if defined(_WIN64)
    asm volatile(""
                 :
                 :
                 : "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                   "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
    asm volatile("" : : : "ebx", "esi", "edi");
    asm volatile("movl %0, %%fs:0" : : "r"(handlers) : "memory");
#endif
    throw forms::Error(L"The meter driver DURU109N.dll failed in " + forms::FromAnsi(what) + L" with " +
                       FaultName(guard.code) + L" at address " +
                       Hexadecimal(reinterpret_cast<std::uintptr_t>(guard.address), 2 * sizeof(void*)) +
                       L" (exception 0x" + Hexadecimal(guard.code, 8) + L").");
}
