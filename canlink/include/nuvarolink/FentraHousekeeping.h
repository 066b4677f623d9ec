// FENTRA USB adapter: notification of FTDI devices arriving and leaving, link checks, port
// cycling, waiting for a device, pausing the service threads, priorities and processor affinity,
// the adapter's periodic-transmission slots (HWSync) and the bit-rate detection. Every function
// acts on the actual adapter.
#pragma once

#include <stdint.h>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Export.h"

// Interface class of a notification, laid out as a Windows GUID.
typedef struct DeviceClassGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} DeviceClassGuid;

typedef struct DeviceChangeInfo {
    uint16_t PID;            // after "PID_" in the device path, 0 if absent
    uint16_t VID;            // after "VID_", 0 if absent
    DeviceClassGuid ClassGuid;
    char Serial[32];         // between the first '#' after "PID_" and the next '#', zero-filled
} DeviceChangeInfo;

// change: 0 device arrived, 1 device removed. Runs on the notification thread.
typedef void (*DeviceChangeCallback)(int32_t change, DeviceChangeInfo info);

NUVARO_EXTERN_C void FENTRA_DeviceNotificationStart(DeviceChangeCallback callback);
NUVARO_EXTERN_C void FENTRA_DeviceNotificationStop();

NUVARO_EXTERN_C bool FENTRA_CheckUSB();
NUVARO_EXTERN_C bool FENTRA_CheckFENTRA();
NUVARO_EXTERN_C bool FENTRA_CyclePort();
NUVARO_EXTERN_C bool FENTRA_WaitForConnection(uint32_t tries);
NUVARO_EXTERN_C bool FENTRA_StopReceiving(uint8_t flag);
// Not from a service thread (a LogCallback or a receive callback).
NUVARO_EXTERN_C bool FENTRA_Pause(bool pause);

NUVARO_EXTERN_C void FENTRA_HighBusLoad();
NUVARO_EXTERN_C void FENTRA_LowBusLoad();
NUVARO_EXTERN_C void FENTRA_HighTransmit();
NUVARO_EXTERN_C void FENTRA_LowTransmit();
NUVARO_EXTERN_C bool FENTRA_SetSingleCPU();
NUVARO_EXTERN_C bool FENTRA_SetCPU(uint32_t mask);

// The serial number text of the actual adapter's device ("" when it cannot be read), valid until
// the calling thread's next call; null without an actual adapter.
NUVARO_EXTERN_C const char* FENTRA_GetUSBDeviceInfo();
NUVARO_EXTERN_C void FENTRA_SimulateUSBError(uint32_t status);
NUVARO_EXTERN_C void FENTRA_AutoRecconectEnable(uint8_t flag);

NUVARO_EXTERN_C bool FENTRA_HWSync_Write(uint8_t slot, CANMsg msg, uint16_t period);
NUVARO_EXTERN_C bool FENTRA_HWSync_Read(uint8_t slot, CANMsg* msg, uint16_t* period);
NUVARO_EXTERN_C bool FENTRA_HWSync_Send(uint8_t slot);
NUVARO_EXTERN_C bool FENTRA_HWSync_Disable(uint8_t slot);
NUVARO_EXTERN_C bool FENTRA_HWSync_Enable(uint8_t slot);
NUVARO_EXTERN_C bool FENTRA_HWSync_DisableAll();
NUVARO_EXTERN_C bool FENTRA_HWSync_SetPeriod(uint8_t slot, uint8_t period);

// log may be null; value goes to the probe's FENTRA_Open. The code found, or 0.
#ifdef __cplusplus
NUVARO_EXTERN_C CAN_SPEED FENTRA_GetCANBusSpeed(LogCallback log, int32_t value, uint32_t listenMs);
#else
NUVARO_EXTERN_C enum CAN_SPEED FENTRA_GetCANBusSpeed(LogCallback log, int32_t value, uint32_t listenMs);
#endif
