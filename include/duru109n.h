#pragma once
// The calling interface of the meter's driver library DURU109N.dll, as the program calls it: the two
// entry points with their calling convention, the order and widths of getdata's twelve locations, and
// the one way to call getdata and copy its texts. Our driver, the stand-in and the tests use it too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The standard Windows convention: every argument takes one slot of a pointer's width and the callee
// removes them, 48 bytes for getdata and 8 for reinit in a 32-bit process.
using GetdataEntry = void(__stdcall*)(char** mode, char** unit, char** range, char** mainFunction,
                                      char** mainUnit, char** subFunction, char** subUnit,
                                      std::int32_t* mainValue, std::int32_t* subValue,
                                      std::uint8_t* mainExponent, std::uint8_t* subExponent,
                                      std::int32_t* packetCount);
using ReinitEntry = std::int32_t(__stdcall*)(std::int32_t port, std::int32_t open);

namespace duru109n {

// The seven texts, in the order of getdata's first seven parameters.
enum Text { Mode, Unit, Range, MainFunction, MainUnit, SubFunction, SubUnit, TextCount };

// The slots a call's arguments take on the stack, one for each up to a pointer's width.
template <typename> constexpr std::size_t ArgumentSlots = 0;
template <typename Result, typename... Arguments>
constexpr std::size_t ArgumentSlots<Result(__stdcall*)(Arguments...)> =
    (((sizeof(Arguments) + sizeof(void*) - 1) / sizeof(void*)) + ... + 0);
// The exports of a 32-bit build are named after these: getdata@48 and reinit@8.
static_assert(ArgumentSlots<GetdataEntry> == 12 && ArgumentSlots<ReinitEntry> == 2);

// The twelve caller-owned locations of one getdata call, zero before the call, so a location the
// library leaves alone reads back as an empty text or 0.
struct GetdataLocations {
    char* texts[TextCount] = {};
    std::int32_t mainValue = 0;
    std::int32_t subValue = 0;
    std::uint8_t mainExponent = 0;
    std::uint8_t subExponent = 0;
    std::int32_t packetCount = 0;
};
// The widths the program reads back: the exponents are single bytes, read as 0 to 255.
static_assert(sizeof(GetdataLocations::mainValue) == 4 && sizeof(GetdataLocations::subValue) == 4 &&
              sizeof(GetdataLocations::packetCount) == 4);
static_assert(sizeof(GetdataLocations::mainExponent) == 1 && sizeof(GetdataLocations::subExponent) == 1);

// Passes the locations of `at` in getdata's parameter order. Any type with the members of
// GetdataLocations serves, so a test can put guard bytes around the exponents.
template <typename Locations> void CallGetdata(GetdataEntry getdata, Locations& at) {
    getdata(&at.texts[Mode], &at.texts[Unit], &at.texts[Range], &at.texts[MainFunction], &at.texts[MainUnit],
            &at.texts[SubFunction], &at.texts[SubUnit], &at.mainValue, &at.subValue, &at.mainExponent,
            &at.subExponent, &at.packetCount);
}

// The texts live in the library's buffers. Measuring them is the only read of its memory that can
// fault; a caller that contains the library's faults measures inside its guard and copies after.
inline void MeasureTexts(char* const (&texts)[TextCount], std::size_t (&lengths)[TextCount]) {
    for (int i = 0; i < TextCount; ++i)
        lengths[i] = texts[i] != nullptr ? std::strlen(texts[i]) : 0;
}

// The measured texts, copied into strings of the caller's own; a null text is an empty one.
inline std::array<std::string, TextCount> CopyTexts(char* const (&texts)[TextCount],
                                                    const std::size_t (&lengths)[TextCount]) {
    std::array<std::string, TextCount> copies;
    for (int i = 0; i < TextCount; ++i)
        if (texts[i] != nullptr)
            copies[i].assign(texts[i], lengths[i]);
    return copies;
}

} // namespace duru109n
