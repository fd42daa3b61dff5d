// Messages cut from a client's bytes, however they arrive.
#include "appa/scpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appa::scpi {
namespace {

// The messages of `pieces` fed one after the other; "<overrun>" for a message dropped as too long.
std::vector<std::string> messages(const std::vector<std::string>& pieces) {
    LineReader reader;
    std::vector<std::string> found;
    for (const std::string& piece : pieces) {
        reader.feed(piece);
        // An empty line is still a message and only nullopt ends the loop, so "\n\n" gives two
        // empty texts.
        while (const auto message = reader.next()) {
            found.push_back(message->overrun ? "<overrun>" : message->text);
        }
    }
    return found;
}

TEST(ScpiLines, MessagesEndAtLfWithOrWithoutCr) {
    const std::string longest(max_message, 'A');
    // A CR after max_message bytes makes max_message + 1, which still waits for its LF. One extra
    // A with its LF is found too long as a complete line. Two extra without an LF overrun at once,
    // and "more" is then dropped along with everything up to the LF.
    const struct {
        std::vector<std::string> pieces;
        std::vector<std::string> messages;
    } cases[] = {
        {{"*IDN?\n"}, {"*IDN?"}},
        {{"*IDN?\r\n"}, {"*IDN?"}},
        {{"*IDN?\nFETC?\r\nREAD?\n"}, {"*IDN?", "FETC?", "READ?"}},
        {{"FE", "TC", "?\r", "\n"}, {"FETC?"}},
        {{"*IDN?"}, {}},
        {{"\n\n"}, {"", ""}},
        {{"a\rb\n"}, {"a\rb"}},
        {{longest + "\n"}, {longest}},
        {{longest + "\r\n"}, {longest}},
        {{longest, "\r", "\n"}, {longest}},
        {{longest + "A\n", "FETC?\n"}, {"<overrun>", "FETC?"}},
        {{longest + "AA", "more", "\nFETC?\n"}, {"<overrun>", "FETC?"}},
    };
    for (const auto& test : cases) {
        // The label is cut to 20 characters because some pieces hold max_message of them.
        EXPECT_EQ(messages(test.pieces), test.messages) << test.pieces.front().substr(0, 20);
    }
}

TEST(ScpiLines, AHundredKilobyteLineIsOneOverrun) {
    LineReader reader;
    std::vector<std::string> found;
    const std::string piece(4096, 'x');
    // 25 pieces of 4096 bytes make 102400 without an LF. Once the overrun is reported, each later
    // piece is cleared on arrival and gives no second report.
    for (int i = 0; i < 25; ++i) {
        reader.feed(piece);
        while (const auto message = reader.next()) {
            found.push_back(message->overrun ? "<overrun>" : message->text);
        }
    }
    // The first LF ends the dropped line, so "tail" goes with it and *IDN? is read as usual.
    reader.feed("tail\n*IDN?\n");
    while (const auto message = reader.next()) {
        found.push_back(message->overrun ? "<overrun>" : message->text);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"<overrun>", "*IDN?"}));
}

} // namespace
} // namespace appa::scpi
