// Outside Windows there is no print spooler to ask: the driver snapshot is
// empty and printer-driver rules never match.
#include "detect/snapshot.h"

namespace trovane::detect {

std::vector<PrinterDriver> readPrinterDrivers() {
    return {};
}

}  // namespace trovane::detect
