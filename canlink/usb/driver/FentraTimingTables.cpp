// Bit-timing and transmit-limit tables of the FENTRA controller set-up.
#include "usb/driver/FentraTimingTables.h"

#include <array>
#include <cstring>

namespace fentra {
namespace {

struct Osc16Row {
    int32_t rate;
    Osc16Setting setting;
};
// clang-format off
constexpr std::array<Osc16Row, 12> kOsc16 = {{
    {10, {0, {2, 1}, 5}},     {20, {1, {4, 2}, 6}},     {33, {2, {8, 4}, 7}},
    {50, {3, {8, 4}, 8}},     {62, {4, {8, 4}, 9}},     {83, {5, {9, 4}, 10}},
    {100, {6, {10, 5}, 12}},  {125, {7, {13, 6}, 13}},  {250, {8, {14, 6}, 21}},
    {500, {9, {14, 7}, 26}},  {800, {10, {15, 7}, 28}}, {1000, {11, {15, 8}, 36}},
}};
// clang-format on
constexpr Osc16Setting kOsc16User = {-1, {15, 8}, 36};

struct Osc20Row {
    int32_t rate;
    Osc20Setting setting;
};
// clang-format off
constexpr std::array<Osc20Row, 8> kOsc20 = {{
    {10, {0x71, 0xFA, {2, 1}}},   {20, {0x71, 0xC3, {4, 2}}},   {50, {0x53, 0xC3, {8, 4}}},
    {100, {0x49, 0xC3, {10, 5}}}, {250, {0x43, 0x43, {14, 6}}}, {500, {0x41, 0x42, {15, 6}}},
    {800, {0x41, 0x21, {15, 7}}}, {1000, {0x40, 0x43, {15, 7}}},
}};
// clang-format on
constexpr Osc20Setting kOsc20Other = {0x47, 0x42, {12, 5}};

}  // namespace

// Exact match on the kbit/s rate; any rate not among the 12 rows gets kOsc16User, whose timing
// entry -1 selects the user timing record. For example, 250 gives entry 8, critical limit 14,
// ready limit 6 and batch limit 21.
Osc16Setting Osc16SettingFor(int32_t rate) {
    for (const auto& row : kOsc16)
        if (row.rate == rate) return row.setting;
    return kOsc16User;
}

// The 20 MHz table has only 8 rates, so 33, 62, 83 and 125 fall to kOsc20Other, with limits 12 and
// 5.
Osc20Setting Osc20SettingFor(int32_t rate) {
    for (const auto& row : kOsc20)
        if (row.rate == rate) return row.setting;
    return kOsc20Other;
}

FirmwareVersion ParseFirmwareVersion(const char* text) {
    FirmwareVersion v{0, 0};
    // A text shorter than 9 characters gives version 0.0.
    if (text == nullptr || std::strlen(text) < 9) return v;
    v.major = text[8] - '0';
    // Digits from character 9 accumulate until the first non-digit. With character 8 '3' followed
    // by "12x", the result is major 3, minor 12; a text of exactly 9 characters has minor 0.
    for (const char* p = text + 9; *p >= '0' && *p <= '9'; ++p) v.minor = v.minor * 10 + (*p - '0');
    return v;
}

}  // namespace fentra
