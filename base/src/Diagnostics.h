// Helpers for the library's diagnostic lines: fixed text, optionally the last error code.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace nuvo_base {

inline void Report(const char* text) { platform::WriteDiagnosticLine(text); }

inline void ReportWithError(const char* text) {
    platform::WriteDiagnosticLine(std::string(text) + std::to_string(platform::GetLastError()));
}

}  // namespace nuvo_base
