// Checked writes of the tools' standard output.
#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace nuvaro::tools {

OutputEnd ClassifyWrite(bool good, int error) {
    if (good) return OutputEnd::kOpen;
    // Writing to a pipe without reader: the tools ignore the signal that would otherwise have
    // ended them quietly, so that the adapter is closed properly, and end as quietly themselves.
    return error == EPIPE ? OutputEnd::kReaderGone : OutputEnd::kFailed;
}

std::string WriteErrorText(int error) {
    return error == 0 ? "write error" : std::string("write error: ") + std::strerror(error);
}

bool CheckedOutput::WriteLine(const std::string& line) {
    if (end_ != OutputEnd::kOpen) return false;
    errno = 0;
    out_ << line << '\n' << std::flush;
    const int error = errno;
    end_ = ClassifyWrite(out_.good(), error);
    if (end_ == OutputEnd::kFailed) std::cerr << tool_ << ": " << WriteErrorText(error) << "\n";
    return end_ == OutputEnd::kOpen;
}

}  // namespace nuvaro::tools
