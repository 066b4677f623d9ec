// Lists libNuvaroLink's dynamic symbols: every plain export of the core is there undecorated,
// the decorated ones are there with their C++ names, and nothing internal or from std:: leaks.
// Symbols of the adapter families are recognised by their documented prefixes.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Symbol {
    std::string type;
    std::string name;
};

std::vector<Symbol> DynamicSymbols() {
    const std::string cmd = std::string("nm -D --defined-only '") + NUVARO_LIBRARY_PATH + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::vector<Symbol> out;
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char type[8] = {}, name[4000] = {};
        unsigned long long addr = 0;
        if (std::sscanf(line, "%llx %7s %3999s", &addr, type, name) == 3) {
            out.push_back({type, name});
        }
    }
    return out;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

const std::vector<std::string> kFamilyPrefixes = {"FENTRA_", "LORNEX_", "GALDIR_",
                                                  "MOSKET_", "BRIVEL_", "NUVARO_"};

const std::set<std::string> kCorePlainExports = {
    "CANMsgUpdateFrom11_18", "CANMsgUpdateFrom29", "CANIdUpdateFrom11_18", "CANIdUpdateFrom29",
    "Byte2BinString", "KBaud2CANSpeed", "CANSpeed2KBaud", "Int2CANSpeed", "CANSpeed2Int",
    "KBaud2Int", "Int2KBaud", "UsrCANSpeedPrepare", "LORNEX_default_timing",
    "FENTRA_default_timing", "CANMsg2MCP251x_TX", "CANMsg2MCP251x_RX", "CANMsg2SJA1000_TX",
    "CANMsg2SJA1000_RX", "CANMsg2I82527_TX", "CANMsg2I82527_RX", "CANMsg2CC7x0_TX",
    "CANMsg2CC7x0_RX", "CANMsgSAE", "CANMsgDeviceNet", "CANMsgSDSShort", "CANMsgSDSLong",
    "CANMsgSDSFragmentedLong", "NUVARO_RegisterSendCallback", "NUVARO_SendCANMessage",
    "NUVARO_SendStandardMessage", "NUVARO_SendExtendedMessage", "NUVARO_SendExtendedMessage29",
    "NUVARO_SendRegisterMessage", "NUVARO_GetCANMessage", "NUVARO_GetMessage11_18",
    "NUVARO_GetMessage29", "NUVARO_SetTimeStampMode", "NUVARO_GetRXBufferLength",
    "NUVARO_GetTXBufferLength", "NUVARO_ClearBuffers", "NUVARO_GetREC", "NUVARO_GetTEC",
    "NUVARO_GetRST", "NUVARO_EnableReadTEC", "NUVARO_EnableReadREC", "NUVARO_WaitForRxMessage",
};

// Decorated exports, by the function name their demangled form starts with.
const std::set<std::string> kCoreDecoratedExports = {
    "SJA1000BaudRate(", "SJA1000MaxBusLength(", "LORNEX_GetParamSpeed(", "LORNEX_GetRegSpeed(",
};

// Linker-made markers that may show up among defined dynamic symbols.
const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end",
                                              "__bss_start"};
constexpr const char* kAsanOdrMarker = "__odr_asan.";

TEST(ExportedSymbols, CoreExportsPresentAndNothingInternalLeaks) {
    const auto symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty()) << "could not list " << NUVARO_LIBRARY_PATH << " with nm -D";

    std::set<std::string> plain, demangled;
    for (const auto& s : symbols) {
        plain.insert(s.name);
        demangled.insert(Demangle(s.name));
    }
    for (const auto& name : kCorePlainExports) {
        EXPECT_TRUE(plain.count(name)) << "missing plain export " << name;
    }
    for (const auto& prefix : kCoreDecoratedExports) {
        bool found = false;
        for (const auto& s : symbols) {
            if (StartsWith(s.name, "_Z") && StartsWith(Demangle(s.name), prefix)) found = true;
        }
        EXPECT_TRUE(found) << "missing decorated export " << prefix;
        EXPECT_FALSE(plain.count(prefix.substr(0, prefix.size() - 1)))
            << prefix << " must keep its C++ name";
    }

    for (const auto& s : symbols) {
        // AddressSanitizer adds an ODR marker per exported variable; judge the variable's name.
        const std::string name = StartsWith(s.name, kAsanOdrMarker)
                                     ? s.name.substr(std::string(kAsanOdrMarker).size())
                                     : s.name;
        if (kLinkerSymbols.count(name) || kCorePlainExports.count(name)) continue;
        const std::string readable = Demangle(name);
        bool family = false;
        for (const auto& p : kFamilyPrefixes) family = family || StartsWith(readable, p);
        for (const auto& p : kCoreDecoratedExports) family = family || StartsWith(readable, p);
        const bool leaksStd = readable.find("std::") != std::string::npos ||
                              readable.find("__gnu_cxx") != std::string::npos;
        EXPECT_TRUE(family && !leaksStd)
            << "unexpected dynamic symbol " << s.type << " " << s.name << " (" << readable << ")";
    }
}

}  // namespace
