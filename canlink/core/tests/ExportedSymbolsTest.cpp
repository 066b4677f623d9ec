// Lists libNuvaroLink's dynamic symbols: every plain export of the core is there undecorated,
// the decorated ones are there with their C++ names, and nothing internal or from std:: leaks.
// Symbols of the adapter families are recognised by their documented prefixes, C++ interface
// by the namespaces the public headers declare.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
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
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

const std::vector<std::string> kFamilyPrefixes = {"FENTRA_", "LORNEX_", "GALDIR_",
                                                  "MOSKET_", "BRIVEL_", "NUVARO_"};

// clang-format off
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
    "NUVARO_Prepare", "NUVARO_Open", "NUVARO_Open_BRIVEL", "NUVARO_Open_LORNEX",
    "NUVARO_Open_FENTRA", "NUVARO_Open_MOSKET", "NUVARO_Open_GALDIR", "NUVARO_Close",
    "NUVARO_IsInitialized", "NUVARO_IsBRIVEL", "NUVARO_IsLORNEX", "NUVARO_IsFENTRA",
    "NUVARO_IsMOSKET", "NUVARO_IsGALDIR", "NUVARO_GetInterfaceType", "NUVARO_GetInterfaceName",
};
// clang-format on

// Decorated exports, by the function name their demangled form starts with.
const std::set<std::string> kCoreDecoratedExports = {
    "SJA1000BaudRate(",    "SJA1000MaxBusLength(", "LORNEX_GetParamSpeed(",
    "LORNEX_GetRegSpeed(", "NUVARO_Open_IXXAT(",   "NUVARO_IsIXXAT(",
};

// Linker-made markers that may show up among defined dynamic symbols.
const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};
constexpr const char* kAsanOdrMarker = "__odr_asan.";

// C++ namespaces that public headers declare (e.g. a driver layer's simulator hook): their
// symbols are interface on purpose. Namespaces only internal headers know stay forbidden.
std::vector<std::string> PublicNamespaces() {
    std::vector<std::string> out;
    const std::regex decl(R"(namespace\s+([A-Za-z_][A-Za-z0-9_:]*)\s*\{)");
    for (const auto& entry : std::filesystem::directory_iterator(NUVARO_PUBLIC_HEADER_DIR)) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
            out.push_back((*it)[1].str() + "::");
        }
    }
    return out;
}

// Instantiations that belong to the standard library itself (std::, __gnu_cxx::), judged on the
// mangled name so that a std:: type merely used as an argument does not count.
bool IsStdInstantiation(const std::string& mangled) {
    static const std::regex stdSymbol(R"(^_Z(T[VIS]|GV)?N?[KVr]*(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx))");
    return std::regex_search(mangled, stdSymbol);
}

// "vtable for X", "typeinfo for X", ...: the entity is X.
std::string Entity(std::string readable) {
    for (const char* lead : {"vtable for ", "typeinfo for ", "typeinfo name for ", "guard variable for ",
                             "non-virtual thunk to ", "VTT for ", "construction vtable for "}) {
        if (StartsWith(readable, lead)) readable = readable.substr(std::string(lead).size());
    }
    return readable;
}

bool InNamespace(const std::string& entity, const std::string& ns) {
    const std::string head = entity.substr(0, entity.find('('));
    // Function templates demangle with their return type first.
    return StartsWith(head, ns) || head.find(" " + ns) != std::string::npos;
}

TEST(ExportedSymbols, CoreExportsPresentAndNothingInternalLeaks) {
    const auto symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty()) << "could not list " << NUVARO_LIBRARY_PATH << " with nm -D";

    const auto publicNamespaces = PublicNamespaces();
    std::set<std::string> plain;
    for (const auto& s : symbols) plain.insert(s.name);
    for (const auto& name : kCorePlainExports) {
        EXPECT_TRUE(plain.count(name)) << "missing plain export " << name;
    }
    for (const auto& prefix : kCoreDecoratedExports) {
        bool found = false;
        for (const auto& s : symbols) {
            if (StartsWith(s.name, "_Z") && StartsWith(Demangle(s.name), prefix)) found = true;
        }
        EXPECT_TRUE(found) << "missing decorated export " << prefix;
        EXPECT_FALSE(plain.count(prefix.substr(0, prefix.size() - 1))) << prefix << " must keep its C++ name";
    }

    for (const auto& s : symbols) {
        // AddressSanitizer adds an ODR marker per exported variable; judge the variable's name.
        const std::string name =
            StartsWith(s.name, kAsanOdrMarker) ? s.name.substr(std::string(kAsanOdrMarker).size()) : s.name;
        if (kLinkerSymbols.count(name) || kCorePlainExports.count(name)) continue;
        const std::string readable = Entity(Demangle(name));
        bool allowed = false;
        for (const auto& p : kFamilyPrefixes) allowed = allowed || StartsWith(readable, p);
        for (const auto& p : kCoreDecoratedExports) allowed = allowed || StartsWith(readable, p);
        for (const auto& ns : publicNamespaces) allowed = allowed || InNamespace(readable, ns);
        EXPECT_TRUE(allowed && !IsStdInstantiation(name))
            << "unexpected dynamic symbol " << s.type << " " << s.name << " (" << readable
            << "): give it hidden visibility, or declare it in a public header if it is interface";
    }
}

}  // namespace
