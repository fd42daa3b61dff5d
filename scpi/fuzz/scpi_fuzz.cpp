// libFuzzer target: a client's bytes through the message reader and the interpreter, over a bench of
// three channels whose readings move on as the bytes say. A finding is a crash, a sanitizer report, or
// one of the promises broken: each answer one line of printable ASCII ended by its LF, the error queue
// within its size, a wait that ends when it is given up.
#include "appa/scpi.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using appa::scpi::Channel;
using appa::scpi::Function;
using appa::scpi::Interpreter;
using appa::scpi::Snapshot;
using State = appa::scpi::Value::State;

void check(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

void check_answer(const Interpreter::Reply& reply) {
    if (reply.waiting) {
        check(reply.answer.empty(), "a waiting reply has no answer");
        return;
    }
    if (reply.answer.empty()) {
        return;
    }
    check(reply.answer.back() == '\n', "an answer ends with LF");
    for (std::size_t i = 0; i + 1 < reply.answer.size(); ++i) {
        const char c = reply.answer[i];
        check(c >= 0x20 && c < 0x7F, "an answer is printable ASCII on one line");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Snapshot now;
    now.channels = {
        Channel{"V", {State::live, 1.4127}, {State::live, 50}, "V", Function::volt_dc, 2.0, {}, 1},
        Channel{"I", {State::overload, -1}, {}, "A", Function::curr_ac, 10.0, {}, 1},
        Channel{"P", {State::held, 3}, {}, "W", Function::calculated, std::nullopt, "V * I", 0},
    };
    now.watches_alarms = size > 0 && (data[0] & 1) != 0;
    Interpreter scpi({"kelvanto", "appa-log", "0", "1.0.0"});
    appa::scpi::LineReader reader;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint32_t seed = size;
    for (std::size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 300, bytes.size() - at);
        reader.feed(bytes.substr(at, piece));
        at += piece;
        while (const auto message = reader.next()) {
            if (message->overrun) {
                scpi.overrun();
                continue;
            }
            check(message->text.size() <= appa::scpi::max_message, "a message within its size");
            Interpreter::Reply reply = scpi.run(message->text, now);
            check_answer(reply);
            // Rounds go by while a query waits: a reading for some of the channels, then the end of the wait.
            for (int round = 0; reply.waiting; ++round) {
                check(scpi.waiting(), "waiting as the reply says");
                const bool gave_up = round == 3;
                now.channels[round % 3].readings += 1;
                now.channels[0].main.number += 0.5;
                reply = scpi.resume(now, gave_up);
                check_answer(reply);
                check(!gave_up || !reply.waiting || scpi.waiting(), "a wait given up ends it");
                if (round > 3 * 40) {
                    check(false, "a message's waits end");
                }
            }
            check(scpi.errors() <= appa::scpi::max_errors, "the error queue within its size");
        }
    }
    return 0;
}
