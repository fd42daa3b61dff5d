/*
 * Lays out the list of serial ports as text, padding numbers and names to their widest entry so
 * that the columns line up.
 */
#include "port_list.h"

#include "row.h"

#include <algorithm>

namespace appa_log {

std::string port_table(const std::vector<PortInfo>& ports, bool numbered) {
    if (ports.empty()) {
        return "No serial ports found.\n";
    }
    std::size_t width = 0;
    for (const PortInfo& port : ports) {
        width = std::max(width, text_columns(port.name));
    }
    // As many blanks as the highest number has digits. Appending it from position `number.size()`
    // on right-aligns a number: with 12 ports, "3" gets one blank before it and "12" none.
    const std::string number_width(std::to_string(ports.size()).size(), ' ');
    std::string text = numbered ? "Serial ports:\n" : "Serial ports (name one with --port):\n";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& port = ports[i];
        text += "  ";
        if (numbered) {
            const std::string number = std::to_string(i + 1);
            text.append(number_width, number.size());
            text += number;
            text += "  ";
        }
        text += port.name;
        // A name with nothing after it isn't padded, so no line ends in blanks; five blanks stand
        // in for "  USB" to keep the descriptions aligned.
        if (port.usb || !port.description.empty()) {
            text.append(width - text_columns(port.name), ' ');
            text += port.usb ? "  USB" : "     ";
        }
        if (!port.description.empty()) {
            text += "  ";
            text += port.description;
        }
        text += '\n';
    }
    return text;
}

} // namespace appa_log
