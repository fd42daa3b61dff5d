#include "refill.h"

#include "csv_rows.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace appa_log {
namespace {

using Time = std::chrono::system_clock::time_point;

// Offsets past 2 GB, where a long is 32 bits.
bool seek_to(std::FILE* file, std::int64_t at) {
#ifdef _WIN32
    return _fseeki64(file, at, SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

} // namespace

std::int64_t file_size(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(ftello(file));
#endif
}

namespace {

// A row's time is its first field, whose width iso_time() fixes.
constexpr std::size_t time_width = 29;

struct Probe {
    std::int64_t start; // of the first row at or after the offset probed
    Time time;
};

// The first row that starts at or after `at`: a line that begins with a time, the header and torn
// lines passed over. Nothing when none starts in the few kilobytes read there.
std::optional<Probe> probe(std::FILE* file, std::int64_t at, std::vector<char>& buffer) {
    const std::int64_t from = at > 0 ? at - 1 : 0;
    buffer.resize(16 * 1024);
    if (!seek_to(file, from)) {
        return std::nullopt;
    }
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    const std::string_view bytes(buffer.data(), got);
    // A line starts after a line end, or at the file's start.
    std::size_t line = at == 0 ? 0 : bytes.find('\n');
    line = line == std::string_view::npos ? line : (at == 0 ? 0 : line + 1);
    while (line != std::string_view::npos && line + time_width <= bytes.size()) {
        if (const std::optional<Time> time = read_iso_time(bytes.substr(line, time_width))) {
            return Probe{from + std::int64_t(line), *time};
        }
        line = bytes.find('\n', line);
        line = line == std::string_view::npos ? line : line + 1;
    }
    return std::nullopt;
}

// Where to start reading forward so that no row at or after `since` is missed: a row's start not far
// before the first such row, found from the end of the file by steps that double, then halves.
std::int64_t start_for(std::FILE* file, std::int64_t size, Time since, std::vector<char>& buffer) {
    std::int64_t newer = size; // rows from here on are at or after `since`, or there are none
    std::int64_t step = 1 << 20;
    std::int64_t older = 0;
    while (true) {
        const std::int64_t at = std::max<std::int64_t>(0, size - step);
        const std::optional<Probe> found = probe(file, at, buffer);
        if (found && found->time < since) {
            older = at;
            break;
        }
        newer = at;
        if (at == 0) {
            return 0;
        }
        step *= 2;
    }
    while (newer - older > (64 << 10)) {
        const std::int64_t middle = older + (newer - older) / 2;
        const std::optional<Probe> found = probe(file, middle, buffer);
        if (found && found->time < since) {
            older = middle;
        } else {
            newer = middle;
        }
    }
    const std::optional<Probe> found = probe(file, older, buffer);
    return found ? found->start : older;
}

} // namespace

Refilled refill(std::FILE* file, std::int64_t size, const Table& table, Texts& texts, Ring& ring, Minutes& minutes,
                Time now, std::chrono::system_clock::duration ring_span,
                std::chrono::system_clock::duration minutes_span, std::size_t trailing) {
    Refilled refilled;
    const auto failed = [&] {
        refilled.error = std::strerror(errno);
        return refilled;
    };
    const Time ring_since = now - ring_span;
    const Time minutes_since = now - std::max(ring_span, minutes_span);
    std::vector<char> buffer;
    const std::int64_t start = start_for(file, size, minutes_since, buffer);
    if (!seek_to(file, start)) {
        return failed();
    }
    RowReader reader(table, texts, trailing);
    std::string header = table.header();
    header.pop_back();
    std::optional<Time> newest;
    std::string carried; // a line begun at the end of the bytes read before
    buffer.resize(1 << 20);
    const auto take = [&](std::string_view line) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::optional<Time> time = read_iso_time(line.substr(0, time_width));
        if (time && *time < minutes_since) {
            return;
        }
        std::optional<Round> round = time && *time <= now ? reader.read(line) : std::nullopt;
        if (!round || (newest && round->time < *newest)) {
            refilled.skipped += !line.starts_with(header); // the header, with any trailing column
            return;
        }
        newest = round->time;
        minutes.add(*round);
        ++refilled.counted;
        if (round->time >= ring_since) {
            ring.push(*round);
            ++refilled.held;
        }
    };
    for (std::int64_t left = size - start; left > 0;) {
        const std::size_t got =
            std::fread(buffer.data(), 1, std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size()))), file);
        left -= std::int64_t(got);
        if (got == 0) {
            if (std::ferror(file)) {
                return failed();
            }
            break;
        }
        std::string_view bytes(buffer.data(), got);
        if (!carried.empty()) {
            const std::size_t end = bytes.find('\n');
            carried.append(bytes.substr(0, end));
            if (end == std::string_view::npos) {
                continue;
            }
            take(carried);
            carried.clear();
            bytes.remove_prefix(end + 1);
        }
        for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
            take(bytes.substr(0, end));
        }
        carried.assign(bytes);
    }
    // What is left without a line end is a row that was being written when the run before ended.
    refilled.skipped += !carried.empty();
    return refilled;
}

} // namespace appa_log
