// Close report of the FENTRA driver.
#include "usb/driver/FentraCloseReport.h"

namespace fentra {

// Timeouts are labelled "ERROR" and an empty line follows the OK count; (2, 5, 0, 1) gives "ERROR:
// 2\nOK:\t5\n\nREAD  ERROR: 0\nWRITE ERROR: 1\n".
std::string CloseReport(uint32_t timeouts, uint32_t answers, uint32_t readErrors, uint32_t writeErrors) {
    return "ERROR: " + std::to_string(timeouts) + "\n" + "OK:\t" + std::to_string(answers) + "\n" + "\n" +
           "READ  ERROR: " + std::to_string(readErrors) + "\n" +
           "WRITE ERROR: " + std::to_string(writeErrors) + "\n";
}

}  // namespace fentra
