/*
 * Packs each pushed round into per-slot arrays and makes it again on demand. push() hands the
 * round to pack(), which either gives nine bytes a meter or refuses, and then the whole round goes
 * into whole_ and its slot is marked `whole`. Readers ask kept_whole() first and fall back to the
 * packed arrays. Counters are stored as steps, so counts() starts from its block's checkpoint and
 * walks forward. Sequence numbers start at 1, which leaves 0 free for "none". Texts are held by
 * pointer only, so the Texts they come from must outlive the ring.
 */
#include "ring.h"

#include <algorithm>

namespace appa_log {
namespace {

// Rounds a block: the counters are whole once a block and steps in between, so that making a row
// again takes at most this many steps.
constexpr std::size_t block = 32;
// A meter's cell: its flags, the shape of its reading, and the main and sub display's counts.
constexpr std::size_t cell_size = 9;
// As an index it marks a slot or a meter's last shape as having none; both tables stop growing at
// 65535 entries, so the highest real index is 65534 and never collides with it.
constexpr std::uint16_t whole = 0xFFFF; // a round kept as it came, and the most shapes and lists there are

// The flags: the status, whether a reading came, and the steps of the three counters.
constexpr unsigned status_bits = 0x07;
// Example: a reading came, one more reading was counted, two more bad checksums and none cut
// short: 0x08 | 1 << 4 | 2 << 5 = 0x58, with the status in the low three bits.
constexpr unsigned has_reading = 0x08;
constexpr unsigned readings_step_shift = 4, bad_step_shift = 5, cut_step_shift = 7;
// These serve as limits in pack() and as masks in counts(), so each must be all ones in binary and
// fit the gap between the shifts above.
constexpr std::uint64_t most_readings_step = 1, most_bad_step = 3, most_cut_step = 1;

// The range of 24 bits in two's complement, -8388608 to 8388607. A reading beyond it makes its
// whole round unfit for packing.
constexpr std::int32_t least_count = -(1 << 23), most_count = (1 << 23) - 1;

// Lowest byte first; the top byte is dropped, which loses nothing once fits() has accepted the
// count.
void put_count(std::uint8_t* into, std::int32_t count) {
    const auto bits = static_cast<std::uint32_t>(count);
    into[0] = static_cast<std::uint8_t>(bits);
    into[1] = static_cast<std::uint8_t>(bits >> 8);
    into[2] = static_cast<std::uint8_t>(bits >> 16);
}

// Restores the sign that three bytes cannot carry by themselves: -2 is stored as 0xFFFFFE, and
// 16777214 - 16777216 gives -2 again.
std::int32_t count_at(const std::uint8_t* from) {
    const std::uint32_t bits = from[0] | (std::uint32_t(from[1]) << 8) | (std::uint32_t(from[2]) << 16);
    return static_cast<std::int32_t>(bits) - ((bits & 0x800000u) != 0 ? (1 << 24) : 0);
}

bool fits(std::int32_t count) {
    return count >= least_count && count <= most_count;
}

} // namespace

// The capacity is rounded up to whole blocks and one more is added, because the oldest round held
// may lie late in its block and counts() still needs the steps before it. A capacity of 100 gives
// 128 + 32 = 160 slots in 5 blocks.
Ring::Ring(std::size_t capacity)
    : capacity_(capacity), slots_((capacity + block - 1) / block * block + block), blocks_(slots_ / block) {
}

const std::uint8_t* Ring::cell(std::uint64_t seq, std::size_t meter) const {
    return &cells_[(slot(seq) * meters_ + meter) * cell_size];
}

// Returns null for a packed round. The slot's mark is checked first, so the search through whole_,
// sorted by seq because push() only appends, is made for the exceptions alone.
const Round* Ring::kept_whole(std::uint64_t seq) const {
    if (lists_of_[slot(seq)] != whole) {
        return nullptr;
    }
    const auto found = std::lower_bound(whole_.begin(), whole_.end(), seq,
                                        [](const auto& entry, std::uint64_t at) { return entry.first < at; });
    return found != whole_.end() && found->first == seq ? &found->second : nullptr;
}

// Gives the index of the reading's codes in shapes_, adding them when new. Shapes are never
// removed or moved to another index, since the cells of older rounds refer to them. Empty when the
// table is full.
std::optional<std::uint16_t> Ring::shape_of(const appa::Reading& reading, std::size_t meter) {
    const Shape key{reading.rotor,        reading.blue,          reading.key,        reading.range,
                    reading.manual,       reading.main.decimals, reading.main.unit,  reading.main.content,
                    reading.sub.decimals, reading.sub.unit,      reading.sub.content};
    // A meter keeps its function and range for most of a run: its last shape is the likely one, and
    // the others are looked through only when it changes.
    if (last_shape_[meter] < shapes_.size() && shapes_[last_shape_[meter]] == key) {
        return last_shape_[meter];
    }
    const auto index =
        static_cast<std::size_t>(std::find(shapes_.begin(), shapes_.end(), key) - shapes_.begin());
    if (index == shapes_.size()) {
        if (shapes_.size() >= whole) {
            return std::nullopt;
        }
        shapes_.push_back(key);
    }
    last_shape_[meter] = static_cast<std::uint16_t>(index);
    return last_shape_[meter];
}

// Must run before push() updates newest_counts_, as the steps are taken against the round before.
// On false, `cells` and `list` may be half filled and are not to be used; a shape or list added on
// the way stays, and does no harm.
bool Ring::pack(const Round& round, std::vector<std::uint8_t>& cells, std::uint16_t& list) {
    if (round.rows.size() != meters_ || round.calcs.size() != calc_count_) {
        return false;
    }
    list = 0;
    if (calc_count_ != 0) {
        const TextList* texts = round.calcs.texts();
        // Lists are compared by address, which works because Texts::find gives equal lists the
        // same pointer. The search runs from the newest; with three lists and a match on the last,
        // rend() - found - 1 is 2, its index from the front.
        const auto found = std::find(lists_.rbegin(), lists_.rend(), texts);
        if (found != lists_.rend()) {
            list = static_cast<std::uint16_t>(lists_.rend() - found - 1);
        } else if (lists_.size() < whole) {
            list = static_cast<std::uint16_t>(lists_.size());
            lists_.push_back(texts);
        } else {
            return false;
        }
    }
    cells.assign(meters_ * cell_size, 0);
    for (std::size_t meter = 0; meter < meters_; ++meter) {
        const Row& row = round.rows[meter];
        const Counts& before = newest_counts_[meter];
        const auto status = static_cast<unsigned>(row.status);
        // The cell has no place for a row's own time, a larger status or a larger step, and the
        // unsigned differences are only meaningful once the counter is known not to have gone
        // back.
        if (row.time != round.time || status > status_bits || row.readings < before.readings ||
            row.readings - before.readings > most_readings_step || row.bad_checksums < before.bad_checksums ||
            row.bad_checksums - before.bad_checksums > most_bad_step || row.cut_short < before.cut_short ||
            row.cut_short - before.cut_short > most_cut_step) {
            return false;
        }
        std::uint8_t* into = &cells[meter * cell_size];
        unsigned flags = status;
        flags |= unsigned(row.readings - before.readings) << readings_step_shift;
        flags |= unsigned(row.bad_checksums - before.bad_checksums) << bad_step_shift;
        flags |= unsigned(row.cut_short - before.cut_short) << cut_step_shift;
        if (row.reading) {
            const std::optional<std::uint16_t> shape = shape_of(*row.reading, meter);
            if (!shape || !fits(row.reading->main.count) || !fits(row.reading->sub.count)) {
                return false;
            }
            flags |= has_reading;
            into[1] = static_cast<std::uint8_t>(*shape);
            into[2] = static_cast<std::uint8_t>(*shape >> 8);
            put_count(into + 3, row.reading->main.count);
            put_count(into + 6, row.reading->sub.count);
        }
        into[0] = static_cast<std::uint8_t>(flags);
    }
    return true;
}

void Ring::push(const Round& round, const std::vector<AlarmNotice>& notices) {
    // The first round fixes the form for good: later rounds with other numbers of rows or values
    // are kept whole. Its steps are taken from counters of zero.
    if (last_ == 0) {
        meters_ = round.rows.size();
        calc_count_ = round.calcs.size();
        newest_counts_.assign(meters_, {});
        last_shape_.assign(meters_, whole);
        checkpoints_.assign(blocks_ * meters_, {});
    }
    const std::uint64_t seq = last_ + 1;
    std::vector<std::uint8_t> cells;
    std::uint16_t list = 0;
    const bool packed = pack(round, cells, list);

    const std::size_t at = slot(seq);
    // True only until every slot has been used once; from then on the slot of a round that is no
    // longer needed is written over.
    if (at == times_.size()) {
        // Grown in steps that end at the slots, never past them.
        if (times_.size() == times_.capacity()) {
            const std::size_t rounds = std::min(slots_, std::max<std::size_t>(1024, times_.size() * 2));
            times_.reserve(rounds);
            alarm_bits_.reserve(rounds);
            lists_of_.reserve(rounds);
            calc_values_.reserve(rounds * calc_count_);
            cells_.reserve(rounds * meters_ * cell_size);
        }
        times_.push_back(0);
        alarm_bits_.push_back(0);
        lists_of_.push_back(0);
        calc_values_.resize(calc_values_.size() + calc_count_);
        cells_.resize(cells_.size() + meters_ * cell_size);
    }
    times_[at] = round.time.time_since_epoch().count();
    alarm_bits_[at] = round.alarms;
    // The mark must be set on every push, as the slot may still carry that of the round it
    // replaces. A whole round leaves the old cells in place, and the mark keeps them from being
    // read.
    lists_of_[at] = packed ? list : whole;
    if (packed) {
        for (std::size_t i = 0; i < calc_count_; ++i) {
            calc_values_[at * calc_count_ + i] = round.calcs[i].value;
        }
        std::copy(cells.begin(), cells.end(), cells_.begin() + std::ptrdiff_t(at * meters_ * cell_size));
    } else {
        whole_.emplace_back(seq, round);
    }

    last_ = seq;
    held_ = std::min(held_ + 1, capacity_);
    // A round kept whole may have fewer rows than meters_; the meters it lacks keep their counts,
    // and counts() passes over them in the same way.
    for (std::size_t meter = 0; meter < meters_ && meter < round.rows.size(); ++meter) {
        const Row& row = round.rows[meter];
        newest_counts_[meter] = {row.readings, row.bad_checksums, row.cut_short};
    }
    // Rounds 1, 33, 65 and so on open a block. Their counts are stored after the update above, so
    // they include the round itself and counts() starts with the next one.
    if ((seq - 1) % block == 0) {
        std::copy(newest_counts_.begin(), newest_counts_.end(),
                  checkpoints_.begin() + std::ptrdiff_t(((seq - 1) / block % blocks_) * meters_));
    }
    // A round kept whole stays while a row of its block can still be made again from the steps.
    const std::uint64_t walked_from = (first() - 1) / block * block + 1;
    // With first() at 40, walked_from is 33: a whole round 35 is out of reach for clients, but
    // counts() for round 40 still passes through it.
    while (!whole_.empty() && whole_.front().first < walked_from) {
        whole_.pop_front();
    }

    last_reading_.resize(std::max(last_reading_.size(), round.rows.size()));
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        if (round.rows[i].reading) {
            last_reading_[i] = last_;
        }
    }
    // A calculated value's text is its unit only while it has a value, otherwise the cause of
    // having none, so the last unit stays through a gap.
    calc_units_.resize(std::max(calc_units_.size(), round.calcs.size()));
    for (std::size_t i = 0; i < round.calcs.size(); ++i) {
        if (round.calcs[i].has_value()) {
            calc_units_[i] = round.calcs[i].text;
        }
    }
    alarm_log_.forget_before(first());
    alarm_log_.add(last_, notices);
}

// For round 70 the block starts at 65: its checkpoint is taken and the steps of 66 to 70 are
// added. A whole round on the way sets the counts outright, since its counters may have leapt or
// gone back.
Ring::Counts Ring::counts(std::uint64_t seq, std::size_t meter) const {
    const std::uint64_t start = (seq - 1) / block * block + 1;
    Counts counts = checkpoints_[((seq - 1) / block % blocks_) * meters_ + meter];
    for (std::uint64_t step = start + 1; step <= seq; ++step) {
        if (const Round* kept = kept_whole(step)) {
            if (meter < kept->rows.size()) {
                const Row& row = kept->rows[meter];
                counts = {row.readings, row.bad_checksums, row.cut_short};
            }
            continue;
        }
        const unsigned flags = cell(step, meter)[0];
        counts.readings += (flags >> readings_step_shift) & most_readings_step;
        counts.bad_checksums += (flags >> bad_step_shift) & most_bad_step;
        counts.cut_short += (flags >> cut_step_shift) & most_cut_step;
    }
    return counts;
}

std::chrono::system_clock::time_point Ring::time(std::uint64_t seq) const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(times_[slot(seq)]));
}

std::size_t Ring::rows(std::uint64_t seq) const {
    const Round* kept = kept_whole(seq);
    return kept != nullptr ? kept->rows.size() : meters_;
}

// Costs no walk through the steps, unlike row(). For a packed round `meter` must be below meters_;
// only whole rounds are checked for it.
std::optional<appa::Reading> Ring::reading(std::uint64_t seq, std::size_t meter) const {
    if (const Round* kept = kept_whole(seq)) {
        return meter < kept->rows.size() ? kept->rows[meter].reading : std::nullopt;
    }
    const std::uint8_t* at = cell(seq, meter);
    if ((at[0] & has_reading) == 0) {
        return std::nullopt;
    }
    const Shape& shape = shapes_[at[1] | (std::size_t(at[2]) << 8)];
    return appa::Reading{shape[0],
                         shape[1],
                         shape[2],
                         shape[3],
                         shape[4] != 0,
                         {count_at(at + 3), shape[5], shape[6], shape[7]},
                         {count_at(at + 6), shape[8], shape[9], shape[10]}};
}

Row Ring::row(std::uint64_t seq, std::size_t meter) const {
    if (const Round* kept = kept_whole(seq)) {
        return meter < kept->rows.size() ? kept->rows[meter] : Row{};
    }
    Row row;
    row.time = time(seq);
    row.status = static_cast<Status>(cell(seq, meter)[0] & status_bits);
    row.reading = reading(seq, meter);
    const Counts made = counts(seq, meter);
    row.readings = made.readings;
    row.bad_checksums = made.bad_checksums;
    row.cut_short = made.cut_short;
    return row;
}

CalcValues Ring::calcs(std::uint64_t seq) const {
    if (const Round* kept = kept_whole(seq)) {
        return kept->calcs;
    }
    // Without calculated values pack() registers no list, so lists_ may be empty and must not be
    // indexed.
    if (calc_count_ == 0) {
        return {};
    }
    return CalcValues(lists_[lists_of_[slot(seq)]], &calc_values_[slot(seq) * calc_count_]);
}

Round Ring::at(std::uint64_t seq) const {
    if (const Round* kept = kept_whole(seq)) {
        return *kept;
    }
    Round round;
    round.time = time(seq);
    round.rows.reserve(meters_);
    for (std::size_t meter = 0; meter < meters_; ++meter) {
        round.rows.push_back(row(seq, meter));
    }
    round.calcs = calcs(seq);
    round.alarms = alarm_bits_[slot(seq)];
    return round;
}

const std::string* Ring::calc_unit(std::size_t calc) const {
    return calc < calc_units_.size() ? calc_units_[calc] : nullptr;
}

// Binary search over the sequence numbers. In an empty ring first() is already last() + 1, so the
// loop does not run and that is the answer.
std::uint64_t Ring::first_at_or_after(std::chrono::system_clock::time_point time) const {
    // Rounds are held in the order of their times.
    std::uint64_t low = first();
    std::uint64_t high = last() + 1;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (this->time(middle) < time) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::optional<Row> Ring::newest_reading(std::size_t meter) const {
    if (meter >= last_reading_.size()) {
        return std::nullopt;
    }
    // Zero means the meter has had no reading yet; a number below first() means its last one has
    // left the ring.
    const std::uint64_t seq = last_reading_[meter];
    if (seq == 0 || seq < first()) {
        return std::nullopt;
    }
    return row(seq, meter);
}

} // namespace appa_log
