// appa-log's SCPI server as lab software meets it: PyVISA (Debian's, through scpi_client.py), and the
// answers that appa-log must give for the simulated meter of the captures.
#pragma once

#include <string>
#include <vector>

namespace appa_log::test {

// PyVISA's answers on 127.0.0.1:port to `commands`, one line each: "query *IDN?", "write FOO?",
// "values READ? (@1,2)" (see scpi_client.py).
std::vector<std::string> visa(int port, const std::vector<std::string>& commands);

// Whether `answer` is one NR3 number: "+1.4127E+00".
bool is_nr3(const std::string& answer);

// What is wrong with what appa-log answers on `scpi_port` for simulated meters on DC V, AC V or Ohm
// (appa-sim with the captures or its demo), checked against its live view on `http_port`: *IDN?, READ? and
// FETCh? of the first channel against the rounds' value_base, CONFigure?, UNIT?, the error queue, and
// INSTrument:CATalog? as `catalog` (the meters' names, quoted, comma-separated). Empty when nothing.
std::string instrument_faults(int scpi_port, int http_port, const std::string& catalog = "\"m1\"");

} // namespace appa_log::test
