// The frames the tools print, written as coreutils write: every line is flushed and checked, a
// reader that has gone away (a closed pipe, as with `| head`) ends the output quietly, and any
// other write error is reported once and fails the run.
#pragma once

#include <ostream>
#include <string>

namespace nuvaro::tools {

enum class OutputEnd { kOpen, kReaderGone, kFailed };

// The output's state after a write: out's good flag and the errno that write left.
OutputEnd ClassifyWrite(bool good, int error);
// "write error: No space left on device", or "write error" without a reason.
std::string WriteErrorText(int error);

class CheckedOutput {
public:
    CheckedOutput(const char* tool, std::ostream& out) : tool_(tool), out_(out) {}
    // Writes line and a line end and flushes; false once the output has ended (nothing written).
    bool WriteLine(const std::string& line);
    // True once a write failed for another reason than a closed pipe.
    bool Failed() const { return end_ == OutputEnd::kFailed; }

private:
    const char* tool_;
    std::ostream& out_;
    OutputEnd end_ = OutputEnd::kOpen;
};

}  // namespace nuvaro::tools
