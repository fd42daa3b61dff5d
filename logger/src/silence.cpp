#include "silence.h"

namespace appa_log {

SilenceHint::SilenceHint(std::vector<MeterSpec> meters, std::chrono::system_clock::time_point start) {
    for (MeterSpec& given : meters) {
        meters_.push_back({std::move(given), start, false});
    }
}

std::string SilenceHint::after(const Round& round) {
    std::string text;
    for (std::size_t i = 0; i < meters_.size() && i < round.rows.size(); ++i) {
        Meter& meter = meters_[i];
        if (round.rows[i].reading) {
            meter.heard = round.time;
            meter.told = false;
            continue;
        }
        if (meter.told || round.time - meter.heard < silence_hint_after) {
            continue;
        }
        meter.told = true;
        const std::string& port = meter.given.port;
        // The facts of the APPA 109N: it only has to be on to answer, and its auto power-off is undone
        // at switch-on only.
        text += "appa-log: ";
        if (meters_.size() > 1) {
            text += "meter " + meter.given.name + ": ";
        }
        text += "no reading from " + port + " for " + std::to_string(silence_hint_after.count()) +
                " s: check that the meter is switched on, with its interface on if it has one to switch, "
                "that the cable is pushed fully into the meter, and that " +
                port +
                " is the meter's port (--list-ports lists the ports). The meter switches itself off after "
                "about 45 minutes unless told not to: hold its blue button while switching it on.\n";
    }
    return text;
}

} // namespace appa_log
