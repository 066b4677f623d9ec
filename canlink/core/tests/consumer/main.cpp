// Uses the installed headers and library: record helpers, conversions, a register image, the
// timing search and the dispatch pointers. Exit code 0 when all answer as expected.
#include <nuvarolink/BitRate.h>
#include <nuvarolink/CANMsg.h>
#include <nuvarolink/Callbacks.h>
#include <nuvarolink/DefaultTiming.h>
#include <nuvarolink/Dispatch.h>
#include <nuvarolink/RegisterImages.h>
#include <nuvarolink/Sja1000Timing.h>

int main() {
    CANMsg m{};
    m.Extended = 1;
    m.Id29 = 0x12345678;
    CANMsgUpdateFrom29(&m);
    uint8_t image[5] = {};
    CANMsg2SJA1000_TX(m, image);
    uint8_t btr0 = 0, btr1 = 0;
    const bool ok = m.Id11 == 0x48D && image[1] == 0x91 && KBaud2Int(250) == 8 &&
                    SJA1000BaudRate(250000, 16000000, 0, 1, 87.5, &btr0, &btr1) == 0 &&
                    btr0 == FENTRA_default_timing[8][0] && btr1 == FENTRA_default_timing[8][1] &&
                    NUVARO_SendCANMessage == nullptr;
    NUVARO_RegisterSendCallback(nullptr);
    return ok ? 0 : 1;
}
