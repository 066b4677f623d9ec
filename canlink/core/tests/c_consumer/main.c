/* Includes every public C header and uses the record helpers, a conversion, a register image and
   the loop-back adapter from C. Exit code 0 when all answer as expected. */
#include <nuvarolink/BitRate.h>
#include <nuvarolink/Brivel.h>
#include <nuvarolink/CANMsg.h>
#include <nuvarolink/Callbacks.h>
#include <nuvarolink/DefaultTiming.h>
#include <nuvarolink/Dispatch.h>
#include <nuvarolink/DispatchLayer.h>
#include <nuvarolink/Export.h>
#include <nuvarolink/FentraDriver.h>
#include <nuvarolink/IdBuilders.h>
#include <nuvarolink/Lornex.h>
#include <nuvarolink/Mosket.h>
#include <nuvarolink/RegisterImages.h>
#include <nuvarolink/Sja1000Timing.h>
#include <nuvarolink/UserTiming.h>

#include <string.h>

int main(void) {
    const bool nullAtLoad = NUVARO_SendCANMessage == NULL;
    CANMsg m;
    memset(&m, 0, sizeof m);
    m.Extended = 1;
    m.Id29 = 0x12345678;
    CANMsgUpdateFrom29(&m);
    uint8_t image[5] = {0};
    CANMsg2SJA1000_TX(m, image);

    const uint8_t data[8] = {0xDE, 0xAD}; /* a send always reads eight bytes */
    CANMsg back;
    memset(&back, 0, sizeof back);
    const bool looped = BRIVEL_Open() && BRIVEL_SendStandardMessage(0x123, 0, 2, data) &&
                        BRIVEL_GetCANMessage(&back) && back.Id11 == 0x123 && back.DLC == 2 &&
                        back.Data[1] == 0xAD;
    BRIVEL_Close();

    uint8_t mcp[kLornexImageBytes] = {0};
    LORNEX_SetStandardId(mcp, 0x123);

    /* The same adapter through the dispatch layer. */
    const bool dispatched = NUVARO_Prepare() == 0 && NUVARO_Open(BRIVEL_INTERFACE, CAN_SPEED_250, NULL) &&
                            NUVARO_IsBRIVEL() && NUVARO_SendStandardMessage(0x321, 0, 2, data) &&
                            NUVARO_GetCANMessage(&back) && back.Id11 == 0x321 &&
                            strcmp(NUVARO_GetInterfaceName(), "BRIVEL_INTERFACE") == 0 && NUVARO_Close();

    enum CAN_SPEED speed = CAN_SPEED_250;
    const bool ok = m.Id11 == 0x48D && image[1] == 0x91 && KBaud2Int(250) == 8 &&
                    CANSpeed2KBaud(speed) == 250 && nullAtLoad && looped && dispatched &&
                    sizeof(CANMsg) == 40 && sizeof(UsbStatistics) > 0 && mcp[0] == 0x24 && mcp[1] == 0x60;
    NUVARO_RegisterSendCallback(NULL);
    return ok ? 0 : 1;
}
