// Shared test check: the identifier fields of a record agree with each other.
#pragma once

#include "nuvarolink/CANMsg.h"

namespace nuvarolink::test {

inline bool IdFieldsAgree(const CANMsg& m) {
    if (m.Extended != 0) {
        return m.Id11 <= 0x7FF && m.Id18 <= 0x3FFFF && m.Id29 == ((uint32_t{m.Id11} << 18) | m.Id18);
    }
    return m.Id18 == 0 && m.Id29 == m.Id11;
}

}  // namespace nuvarolink::test
