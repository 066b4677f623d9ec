/* brivel_loop (C): sends a frame through the dispatch layer on the BRIVEL loop-back adapter, reads
   it back and prints it as a log line of the Linux CAN tools (123#DEADBEEF). Exit code 0 when the
   frame came back as it was sent. */
#include <nuvarolink/BitRate.h>
#include <nuvarolink/CANMsg.h>
#include <nuvarolink/Dispatch.h>
#include <nuvarolink/DispatchLayer.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

static void PrintFrame(const CANMsg* msg) {
    printf("%03X#", (unsigned)msg->Id11);
    for (unsigned i = 0; i < msg->DLC && i < sizeof msg->Data; ++i) printf("%02X", (unsigned)msg->Data[i]);
    printf("\n");
}

int main(void) {
    const uint32_t id = 0x123;
    const uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF}; /* a send always reads eight bytes */
    const uint8_t dlc = 4;

    NUVARO_Prepare();
    if (!NUVARO_Open(BRIVEL_INTERFACE, CAN_SPEED_250, NULL)) {
        fprintf(stderr, "brivel_loop: the loop-back adapter did not open\n");
        return 1;
    }
    CANMsg back;
    memset(&back, 0, sizeof back);
    /* The loop-back adapter queues a sent frame at once, so it is there to be read. */
    const bool sent = NUVARO_SendStandardMessage(id, 0, dlc, data);
    const bool received = sent && NUVARO_GetCANMessage(&back);
    NUVARO_Close();
    if (!received) {
        fprintf(stderr, "brivel_loop: the frame was %s\n", sent ? "not received" : "not taken");
        return 1;
    }
    PrintFrame(&back);
    return back.Id11 == id && !back.Extended && back.DLC == dlc && memcmp(back.Data, data, dlc) == 0 ? 0 : 1;
}
