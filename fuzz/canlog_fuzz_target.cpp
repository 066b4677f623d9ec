// Fuzz entry for the tools' texts: every line of any input parses without a fault; a line that
// parses gives a frame whose identifier fields agree and whose text reads back to the same
// record; a frame text and a filter list are parsed from the whole input as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "CanLogLine.h"
#include "FrameFilter.h"

namespace {

using namespace nuvaro::tools;

void CheckFrame(const CANMsg& m) {
    const uint32_t whole = m.Extended ? (uint32_t{m.Id11} << 18) + m.Id18 : m.Id11;
    if (m.Id29 != whole || m.Id29 > (m.Extended ? 0x1FFFFFFFu : 0x7FFu)) std::abort();
    if (!m.Extended && m.Id18 != 0) std::abort();
    if (m.DLC > (m.RTR ? 8 : 15)) std::abort();
    for (int i = m.RTR ? 0 : (m.DLC > 8 ? 8 : m.DLC); i < 8; ++i) {
        if (m.Data[i] != 0) std::abort();  // nothing beyond the bytes given
    }
}

bool Same(const CANMsg& a, const CANMsg& b) {
    return a.Extended == b.Extended && a.RTR == b.RTR && a.DLC == b.DLC && a.Id29 == b.Id29 &&
           std::memcmp(a.Data, b.Data, 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const auto record = ParseLogLine(text.substr(start, end - start), error);
        if (record) {
            CheckFrame(record->frame);
            const auto again = ParseLogLine(FormatLogLine(*record), error);
            if (!again || again->seconds != record->seconds || again->microseconds != record->microseconds ||
                again->interface != record->interface || again->errorFrame != record->errorFrame ||
                !Same(again->frame, record->frame))
                std::abort();
        }
        start = end + 1;
    }
    if (const auto frame = ParseFrame(text, error)) {
        CheckFrame(*frame);
        const auto again = ParseFrame(FormatFrame(*frame), error);
        if (!again || !Same(*again, *frame)) std::abort();
    }
    if (const auto filter = FrameFilter::Parse(text, error)) {
        CANMsg m{};
        m.Id11 = 0x123;
        m.Id29 = 0x123;
        (void)filter->Passes(m);
    }
    return 0;
}
