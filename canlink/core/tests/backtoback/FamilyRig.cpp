// The rig registry shared by the families, and the log every rig opens its family with.
#include "FamilyRig.h"

namespace backtoback {

std::map<std::string, RigEntry>& Rigs() {
    static std::map<std::string, RigEntry> rigs;
    return rigs;
}

namespace {

std::mutex gLogMutex;
std::vector<LogLine> gLog;

}  // namespace

void CaptureLog(int32_t code, const char* text) {
    std::lock_guard lock(gLogMutex);
    gLog.push_back({code, text != nullptr ? text : ""});
}

std::vector<LogLine> CapturedLog() {
    std::lock_guard lock(gLogMutex);
    return gLog;
}

void ClearCapturedLog() {
    std::lock_guard lock(gLogMutex);
    gLog.clear();
}

}  // namespace backtoback
