// The twelve texts a tick writes into the value list, from a reading record, without a window.
#include "Unit1.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Rows, FollowTheWindowsOrderWithEachExponentAboveItsValue) {
    ReadingRecord record{"DC V", "V",  "20 V auto", "Reading", "mV", "Frequency",
                         "Hz",   -250, INT32_MIN,   3,         0xFD, -1};
    std::vector<std::wstring> expected{L"DC V", L"V",   L"20 V auto",   L"Reading",
                                       L"mV",   L"3",   L"-250",        L"Frequency",
                                       L"Hz",   L"253", L"-2147483648", L"-1"};
    EXPECT_EQ(RowTexts(record), expected);
}

TEST(Rows, EmptyTextsStayEmptyAndAnExponentByteReadsAsUnsigned) {
    ReadingRecord record;
    record.mainExponent = 0xFF;
    std::vector<std::wstring> expected{L"", L"", L"", L"", L"", L"255", L"0", L"", L"", L"0", L"0", L"0"};
    EXPECT_EQ(RowTexts(record), expected);
}

} // namespace
