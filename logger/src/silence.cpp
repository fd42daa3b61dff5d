/*
 * Turns the rounds' rows into one hint a meter on what to check, once that meter has gone ten
 * seconds without a reading. For each meter it keeps the time of the last reading and whether the
 * present silence has been told; a reading renews both, and a round without one is measured
 * against them. The advice follows the status of the row that reaches the limit, whatever the rows
 * before it said.
 */
#include "silence.h"

namespace appa_log {

SilenceHint::SilenceHint(std::vector<MeterSpec> meters, std::chrono::system_clock::time_point start) {
    for (MeterSpec& given : meters) {
        // The start stands in for a last reading, so a meter that never answers gets its hint too.
        meters_.push_back({std::move(given), start, false});
    }
}

namespace {

// What to check, by what the rows of the silence say: "(bad checksum): check ...". The facts of the
// APPA 109N: it only has to be on to answer, and its auto power-off is undone at switch-on only.
std::string advice(Status status, const std::string& port) {
    switch (status) {
    case Status::bad_checksum:
    case Status::cut_short:
        return " (" + std::string(status_text(status)) +
               "): answers come, garbled on the way: check that the cable is pushed fully into the meter and "
               "held still, that no other program opens " +
               port +
               ", and the meter's setting: its interface on if it has one to switch, and that it is an APPA "
               "109N.";
    case Status::port_lost:
        return " (" + std::string(status_text(status)) + "): " + port +
               " is gone: check the USB adapter, that it is plugged in; appa-log opens the port again every "
               "second, under the same name (--list-ports lists the ports there are now).";
    case Status::unsupported_meter:
        return " (" + std::string(status_text(status)) + "): another APPA meter answers on " + port +
               "; appa-log reads the APPA 109N only.";
    default:
        return ": check that the meter is switched on, with its interface on if it has one to switch, that "
               "the cable is pushed fully into the meter, and that " +
               port +
               " is the meter's port (--list-ports lists the ports). The meter switches itself off after "
               "about 45 minutes unless told not to: hold its blue button while switching it on.";
    }
}

} // namespace

std::string SilenceHint::after(const Round& round) {
    std::string text;
    // Rows and meters are matched by position; the shorter list ends the loop, so neither is read
    // past its end.
    for (std::size_t i = 0; i < meters_.size() && i < round.rows.size(); ++i) {
        Meter& meter = meters_[i];
        if (round.rows[i].reading) {
            meter.heard = round.time;
            meter.told = false;
            continue;
        }
        // With the last reading at 12:00:00, a round at 12:00:09 is passed over and one at
        // 12:00:10 brings the hint.
        if (meter.told || round.time - meter.heard < silence_hint_after) {
            continue;
        }
        meter.told = true;
        text += "appa-log: ";
        if (meters_.size() > 1) {
            text += "meter " + meter.given.name + ": ";
        }
        // The limit is printed, not the time gone by: a hint that comes with a round at 14 s still
        // says 10 s.
        text += "no reading from " + meter.given.port + " for " + std::to_string(silence_hint_after.count()) +
                " s" + advice(round.rows[i].status, meter.given.port) + "\n";
    }
    return text;
}

} // namespace appa_log
