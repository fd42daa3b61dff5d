/*
 * Turns rows, rounds and alarm notices into JSON through the Json writer. The functions that write
 * members expect an object already open and leave it open, so the same members can stand alone,
 * under a meter's name or beside others; the append functions open and close the object around
 * them. base_value supplies the base-unit text for the rows here and for the metrics.
 */
#include "round_json.h"

#include "appa/tables.h"

namespace appa_log {
namespace {

// Writes the row's fields as strings in the order row_fields gives them, and puts the base value
// and unit right after each of the two display values.
void write_row_members(Json& json, const Row& row, std::uint64_t seq, std::string_view meter) {
    json.key("seq").number(seq).member("meter", meter);
    for (const Field& field : row_fields(row)) {
        json.member(field.name, field.value);
        // Without a reading there is no display to convert, so such a row has no base members at
        // all.
        if (!row.reading || (field.name != "value" && field.name != "sub_value")) {
            continue;
        }
        const bool main = field.name == "value";
        const std::optional<BaseValue> base =
            base_value(main ? row.reading->main : row.reading->sub, field.value);
        json.key(main ? "value_base" : "sub_value_base");
        if (base) {
            json.number(base->number);
        } else {
            // A display that shows no digits keeps both members, as null and an empty unit, so a
            // reader finds the same keys in each row with a reading.
            json.null();
        }
        json.member(main ? "base_unit" : "sub_base_unit", base ? base->unit : "");
    }
    json.key("readings").number(row.readings);
    json.key("bad_checksums").number(row.bad_checksums);
    json.key("cut_short").number(row.cut_short);
}

// Leaves out "calcs" or "alarms" altogether when the table defines none; an alarm list with
// nothing raised is still written, as [].
void write_calc_members(Json& json, const Round& round, const Table& table) {
    if (!table.calcs().empty()) {
        json.key("calcs").open_object();
        for (std::size_t i = 0; i < table.calcs().size(); ++i) {
            const CalcColumn& column = table.calcs()[i];
            // A round with fewer values than the table has columns gets an empty value in their
            // place, so each column keeps its key.
            const CalcValue calc = i < round.calcs.size() ? round.calcs[i] : CalcValue{};
            const std::string unit = calc.has_value() && calc.text != nullptr ? *calc.text : std::string();
            const std::string value = calc_number(calc);
            json.key(column.name).open_object();
            json.member("meter", column.name).member("expression", column.expression).member("value", value);
            json.key("value_base");
            // An empty text passed to number() would leave the key with nothing after it, which is
            // not JSON.
            if (value.empty()) {
                json.null();
            } else {
                json.number(value);
            }
            json.member("unit", unit).member("base_unit", unit).member("status", calc_status(calc));
            json.close();
        }
        json.close();
    }
    if (!table.alarms().empty()) {
        json.key("alarms").open_array();
        for (std::size_t i = 0; i < table.alarms().size(); ++i) {
            // Bit i of the round's mask belongs to the table's alarm i: a mask of 5 lists the
            // first and the third.
            if ((round.alarms >> i) & 1u) {
                json.string(table.alarms()[i].name);
            }
        }
        json.close();
    }
}

} // namespace

// Gives the display's count in its base unit as text, built from the integer so that no
// floating-point rounding gets in; nothing when no digits are shown.
std::optional<BaseValue> base_value(const appa::Display& display, std::string_view shown_value) {
    if (shown_value.empty()) {
        return std::nullopt;
    }
    BaseValue base{{}, std::string(appa::base_unit_text(display.unit))};
    const int decimals = base_decimals(display);
    if (decimals >= 0) {
        base.number = appa::value_text(display.count, static_cast<std::uint8_t>(decimals));
    } else {
        base.number = std::to_string(display.count);
        // Negative decimals stand for zeros to add: a count of 12 with -3 becomes "12000". A count
        // of 0 stays "0", as JSON allows no number with leading zeros.
        if (display.count != 0) {
            base.number.append(static_cast<std::size_t>(-decimals), '0');
        }
    }
    return base;
}

void append_json(std::string& out, const Row& row, std::uint64_t seq, std::string_view meter) {
    Json json(out);
    json.open_object();
    write_row_members(json, row, seq, meter);
    json.close();
}

// `meter` must be a valid index into both the round's rows and the table's meters.
void write_row_json(Json& json, const Round& round, std::size_t meter, std::uint64_t seq,
                    const Table& table) {
    json.open_object();
    write_row_members(json, round.rows[meter], seq, table.meters()[meter]);
    write_calc_members(json, round, table);
    json.close();
}

void append_row_json(std::string& out, const Round& round, std::size_t meter, std::uint64_t seq,
                     const Table& table) {
    Json json(out);
    write_row_json(json, round, meter, seq, table);
}

void write_round_members(Json& json, const Round& round, std::uint64_t seq, const Table& table) {
    // With one meter its members lie flat in the object. With several, each meter gets an object
    // of its own under "meters", keyed by its name, and the calculated values and alarms stand
    // once beside them.
    if (round.rows.size() == 1) {
        write_row_members(json, round.rows[0], seq, table.meters()[0]);
        write_calc_members(json, round, table);
        return;
    }
    json.key("seq").number(seq).member("time", iso_time(round.time));
    json.key("meters").open_object();
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        json.key(table.meters()[i]).open_object();
        write_row_members(json, round.rows[i], seq, table.meters()[i]);
        json.close();
    }
    json.close();
    write_calc_members(json, round, table);
}

void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table) {
    Json json(out);
    json.open_object();
    write_round_members(json, round, seq, table);
    json.close();
}

void append_alarm_json(std::string& out, const AlarmNotice& notice, const Table& table) {
    // An index beyond the table's alarms gives an empty name and condition instead of a read past
    // the end.
    const bool known = notice.alarm < table.alarms().size();
    Json json(out);
    json.open_object()
        .member("time", iso_time(notice.time))
        .member("alarm", known ? table.alarms()[notice.alarm].name : "")
        .member("state", alarm_state_text(notice.raised))
        .member("condition", known ? table.alarms()[notice.alarm].condition : "")
        .member("value", notice.value);
    // Present only when true, so a reader has to take a missing "update" as false.
    if (notice.update) {
        json.key("update").boolean(true);
    }
    json.close();
}

} // namespace appa_log
