// appa-log's SCPI server as PyVISA on this machine reads it from another build, appa-log.exe under Wine:
//   appa_log_scpi_check SCPI_PORT HTTP_PORT [NAME...]
// with appa-log logging simulated meters (the captures or the demo), named NAME... (m1 when none are given).
// Prints "ok:" or "FAIL:" and what is wrong.
#include "scpi_client.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: appa_log_scpi_check SCPI_PORT HTTP_PORT [NAME...]\n");
        return 2;
    }
    std::string catalog;
    for (int i = 3; i < argc; ++i) {
        catalog += (catalog.empty() ? "\"" : ",\"") + std::string(argv[i]) + "\"";
    }
    const std::string faults = appa_log::test::instrument_faults(std::stoi(argv[1]), std::stoi(argv[2]),
                                                                 catalog.empty() ? "\"m1\"" : catalog);
    if (!faults.empty()) {
        std::printf("FAIL: SCPI through PyVISA:\n%s", faults.c_str());
        return 1;
    }
    std::printf(
        "ok:   SCPI through PyVISA: *IDN?, READ?, FETCh? as /api/readings, CONFigure?, UNIT?, errors\n");
    return 0;
}
