// Bus errors and error states that the drivers report as texts to the open's log callback,
// turned into error frames for nuvaro-dump's log (the classes and detail bytes of the Linux CAN
// error frames). Pure, so that each driver text is checked by a table test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "AdapterOptions.h"
#include "CanLogLine.h"
#include "nuvarolink/CANMsg.h"

namespace nuvaro::tools {

// The error frame (extended, Id29 = its classes, eight detail bytes) a driver text stands for;
// empty for every other text.
std::optional<CANMsg> ErrorFrameOfDriverText(Family family, int32_t code, std::string_view text);

struct ReportedErrorFrame {
    std::chrono::system_clock::time_point at;  // when the driver reported it
    CANMsg frame;
};

// Collects the error frames of the driver texts while it lives (one collector at a time); the
// drivers report from their own threads.
class DriverErrorFrames {
public:
    DriverErrorFrames();
    ~DriverErrorFrames();
    DriverErrorFrames(const DriverErrorFrames&) = delete;
    DriverErrorFrames& operator=(const DriverErrorFrames&) = delete;
    // The frames reported since the last call, oldest first.
    std::vector<ReportedErrorFrame> Take();

private:
    friend void CollectDriverText(Family family, int32_t code, std::string_view text);
    std::vector<ReportedErrorFrame> frames_;
};

// Called with every driver text of an adapter of the family.
void CollectDriverText(Family family, int32_t code, std::string_view text);

}  // namespace nuvaro::tools
