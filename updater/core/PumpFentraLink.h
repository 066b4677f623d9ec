// The FENTRA USB adapter behind the pump: the driver's prepare, select, open, close, send and
// receive functions, always at 250 kbit/s.
#pragma once

#include <memory>

#include "PumpLink.h"

namespace ketrion {

inline constexpr int32_t kFentraBitRate = 250;  // kbit/s, also the bit-rate code

class PumpFentraLink final : public PumpLink {
public:
    PumpFentraLink();
    // Closes the adapter and frees its record.
    ~PumpFentraLink() override;
    PumpFentraLink(const PumpFentraLink&) = delete;
    PumpFentraLink& operator=(const PumpFentraLink&) = delete;

    void Choose(const AdapterChoice& choice) override;
    bool Open(PumpLogFn log) override;
    void Close() override;
    bool Receive(CANMsg& msg) override;
    void Send(const CANMsg& msg) override;

private:
    struct Record;
    std::unique_ptr<Record> m_record;
};

}  // namespace ketrion
