// appa-log's SCPI server as PyVISA on this machine reads it from another build, appa-log.exe under Wine:
//   appa_log_scpi_check SCPI_PORT HTTP_PORT
// with appa-log logging a simulated meter (the captures or the demo). Prints "ok:" or "FAIL:" and what is
// wrong.
#include "scpi_client.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: appa_log_scpi_check SCPI_PORT HTTP_PORT\n");
        return 2;
    }
    const std::string faults = appa_log::test::instrument_faults(std::stoi(argv[1]), std::stoi(argv[2]));
    if (!faults.empty()) {
        std::printf("FAIL: SCPI through PyVISA:\n%s", faults.c_str());
        return 1;
    }
    std::printf(
        "ok:   SCPI through PyVISA: *IDN?, READ?, FETCh? as /api/readings, CONFigure?, UNIT?, errors\n");
    return 0;
}
