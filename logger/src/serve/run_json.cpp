/*
 * Builds the JSON texts that describe the run: the status words, the configuration and the alarms'
 * states. Each function writes through a Json into a local string, where every object or array
 * opened needs its own close(), and returns it with a newline at the end. The table gives names
 * and conditions, the ring what changes, and both are asked by the same index, so their orders
 * must agree.
 */
#include "run_json.h"

#include "json.h"

#include "appa/units.h"
#include "appa/watch.h"

namespace appa_log {

std::string statuses_json() {
    std::string out;
    Json json(out);
    json.open_array(Json::Layout::lines);
    for (const StatusWord& entry : status_words()) {
        json.open_object().member("status", entry.word);
        switch (entry.shows) {
        case Shows::digits:
            json.member("shows", "digits");
            break;
        case Shows::status:
            json.member("shows", "status");
            break;
        case Shows::annotation:
            json.member("shows", "annotation");
            break;
        case Shows::nothing:
            json.member("shows", "nothing");
            break;
        }
        json.member("meaning", entry.meaning).member("why", entry.why).close();
    }
    json.close();
    return out + "\n";
}

std::string config_json(const Table& table, const RunConfig& run, const Ring* ring) {
    std::string out;
    Json json(out);
    json.open_object().key("meters").open_array();
    for (std::size_t i = 0; i < table.meters().size(); ++i) {
        // The list of ports may be shorter than that of the meters: with three meters and two
        // ports the third gets "" and the index stays in range.
        json.open_object()
            .member("name", table.meters()[i])
            .member("port", i < run.ports.size() ? run.ports[i] : "");
        json.close();
    }
    json.close();
    // The words of why a calculated value or an alarm has none, by their keys: the page says them in
    // its language.
    json.key("phrases").open_object();
    for (const appa::watch::Phrase& phrase : appa::watch::phrases) {
        json.member(phrase.key, phrase.text);
    }
    json.close();
    json.key("interval").number(figure(run.interval)).key("prefixed_units").open_array();
    for (const appa::BaseUnit& unit : appa::base_units) {
        if (unit.prefixed) {
            json.string(unit.name);
        }
    }
    json.close();
    if (!run.record_when.empty()) {
        json.member("record_when", run.record_when);
    }
    // Both keys appear as soon as the run has either kind, so a run with alarms only still has
    // "calcs", as an empty array.
    if (!table.calcs().empty() || !table.alarms().empty()) {
        json.key("calcs").open_array();
        for (std::size_t i = 0; i < table.calcs().size(); ++i) {
            // There is no unit without a ring, nor while the ring has none for this value; both
            // give "", so the key is there either way.
            const std::string* unit = ring != nullptr ? ring->calc_unit(i) : nullptr;
            json.open_object()
                .member("name", table.calcs()[i].name)
                .member("expression", table.calcs()[i].expression)
                .member("unit", unit != nullptr ? *unit : "")
                .close();
        }
        json.close().key("alarms").open_array();
        for (const AlarmColumn& alarm : table.alarms()) {
            json.open_object().member("name", alarm.name).member("condition", alarm.condition).close();
        }
        json.close();
    }
    json.close();
    return out + "\n";
}

std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval) {
    // Leaves record_when empty and passes no ring, so "record_when" is left out and each
    // calculated value's unit is "".
    return config_json(table, RunConfig{ports, interval});
}

std::string alarms_json(const Ring& ring, const Table& table) {
    std::string out;
    Json json(out);
    json.open_array(Json::Layout::lines);
    for (std::size_t i = 0; i < table.alarms().size(); ++i) {
        // While there is no latest entry, "since" and "value" are empty strings rather than
        // missing keys, so a reader finds the same members in every object.
        const AlarmState state = ring.alarm(i);
        json.open_object()
            .member("alarm", table.alarms()[i].name)
            .member("condition", table.alarms()[i].condition)
            .member("state", alarm_state_text(state.raised))
            .member("since", state.latest ? iso_time(state.latest->time) : "")
            .member("value", state.latest ? state.latest->value : "")
            .close();
    }
    json.close();
    return out + "\n";
}

} // namespace appa_log
