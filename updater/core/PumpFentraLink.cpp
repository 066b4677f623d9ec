// PumpLink over the FENTRA driver's exported functions.
#include "PumpFentraLink.h"

#include <string>

#include "nuvarolink/FentraDriver.h"

namespace ketrion {
namespace {

constexpr int32_t kOpenByDeviceNumber = 0;
constexpr int32_t kOpenBySerialNumber = 1;

using AdapterHandle = decltype(FENTRA_PrepareAdapterEx(0, nullptr));

}  // namespace

struct PumpFentraLink::Record {
    AdapterHandle handle{};
};

PumpFentraLink::PumpFentraLink() : m_record(std::make_unique<Record>()) {}

PumpFentraLink::~PumpFentraLink() {
    if (!m_record->handle) return;
    FENTRA_SelectActualAdapter(m_record->handle);
    FENTRA_Close();
    // No actual adapter may point at a freed record.
    FENTRA_SelectActualAdapter(nullptr);
    FENTRA_DestroyAdapter(m_record->handle);
}

void PumpFentraLink::Choose(const AdapterChoice& choice) {
    std::string text = choice.text;
    AdapterHandle fresh =
        FENTRA_PrepareAdapterEx(choice.bySerial ? kOpenBySerialNumber : kOpenByDeviceNumber, text.c_str());
    FENTRA_SelectActualAdapter(fresh);
    // The previous record is closed by now (the session closes before choosing again); without
    // this every "Open FENTRA" would leak one.
    if (m_record->handle) FENTRA_DestroyAdapter(m_record->handle);
    m_record->handle = fresh;
}

bool PumpFentraLink::Open(PumpLogFn log) {
    return FENTRA_Open(kFentraBitRate, true, log, 0);
}

void PumpFentraLink::Close() { FENTRA_Close(); }

bool PumpFentraLink::Receive(CANMsg& msg) { return FENTRA_GetCANMessage(&msg); }

void PumpFentraLink::Send(const CANMsg& msg) { FENTRA_SendCANMessage(msg); }

}  // namespace ketrion
