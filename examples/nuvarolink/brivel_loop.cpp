// brivel_loop (C++): sends an extended frame on the BRIVEL loop-back adapter through its own
// functions, waits for it to come back and prints it as a log line of the Linux CAN tools
// (12345678#0102030405060708). Exit code 0 when the frame came back as it was sent.
#include <nuvarolink/Brivel.h>
#include <nuvarolink/CANMsg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t kId = 0x12345678;
constexpr std::array<uint8_t, 8> kData{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
constexpr uint32_t kWaitMs = 1000;

// The loop-back adapter, open for the lifetime of the object.
class LoopBackAdapter {
public:
    LoopBackAdapter() : open_(BRIVEL_Open()) {}
    ~LoopBackAdapter() {
        if (open_) BRIVEL_Close();
    }
    LoopBackAdapter(const LoopBackAdapter&) = delete;
    LoopBackAdapter& operator=(const LoopBackAdapter&) = delete;

    bool IsOpen() const { return open_; }

private:
    bool open_;
};

void PrintFrame(const CANMsg& msg) {
    if (msg.Extended) {
        std::printf("%08X#", static_cast<unsigned>(msg.Id29));
    } else {
        std::printf("%03X#", static_cast<unsigned>(msg.Id11));
    }
    for (unsigned i = 0; i < std::min<unsigned>(msg.DLC, sizeof msg.Data); ++i) {
        std::printf("%02X", static_cast<unsigned>(msg.Data[i]));
    }
    std::printf("\n");
}

}  // namespace

int main() {
    LoopBackAdapter adapter;
    if (!adapter.IsOpen() ||
        !BRIVEL_SendExtendedMessage29(kId, 0, static_cast<uint8_t>(kData.size()), kData.data())) {
        std::fprintf(stderr, "brivel_loop: the loop-back adapter did not take the frame\n");
        return 1;
    }
    CANMsg back{};
    if (!BRIVEL_WaitForRxMessage(kWaitMs) || !BRIVEL_GetCANMessage(&back)) {
        std::fprintf(stderr, "brivel_loop: the frame did not come back\n");
        return 1;
    }
    PrintFrame(back);
    const bool same = back.Extended && back.Id29 == kId && back.DLC == static_cast<uint8_t>(kData.size()) &&
                      std::equal(kData.begin(), kData.end(), back.Data);
    return same ? 0 : 1;
}
