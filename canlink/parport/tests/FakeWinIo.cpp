// A stand-in port I/O library for the Windows port backend's test: it grants access, records each
// call in a journal and answers every read with the serial-output line high.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Collects every call as text and is cleared by each InitializeWinIo, so one open's calls can be
// read back in order through FakeJournal.
std::string journal;

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats one entry by printf rules and appends it to the journal; an entry longer than 127
// characters is cut short at the buffer.
void Note(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    journal += line;
}

}  // namespace

extern "C" {

__declspec(dllexport) bool __stdcall InitializeWinIo() {
    journal.clear();
    Note("init;");
    return true;
}

__declspec(dllexport) void __stdcall ShutdownWinIo() { Note("shutdown;"); }

// Records only the low byte, the width the backend writes, and reports success only for byte-sized
// access.
__declspec(dllexport) bool __stdcall SetPortVal(WORD port, DWORD value, BYTE size) {
    Note("set %x=%lx;", port, static_cast<unsigned long>(value & 0xFF));
    return size == 1;
}

// Every read answers 0x40, bit 6, so the adapter's serial-output line always reads high.
__declspec(dllexport) bool __stdcall GetPortVal(WORD port, DWORD* value, BYTE size) {
    Note("get %x;", port);
    *value = 0x40;
    return size == 1;
}

__declspec(dllexport) bool __stdcall SetPortBlockVal(WORD port, DWORD* values, BYTE size, DWORD count) {
    Note("block %x x%lu=", port, static_cast<unsigned long>(count));
    for (DWORD i = 0; i < count; ++i)
        Note(i + 1 < count ? "%lx," : "%lx;", static_cast<unsigned long>(values[i]));
    return size == 1;
}

// Puts 0x40 in each step's third word, where the read result goes, then records the port and two
// words each from the first step and the last step (indices 21 and 22 of 24).
__declspec(dllexport) bool __stdcall Special_8xSetSetGetPortVal(WORD port, DWORD* triples, BYTE size) {
    for (int i = 0; i < 8; ++i) triples[3 * i + 2] = 0x40;
    Note("ssg %x %lx/%lx..%lx/%lx;", port, static_cast<unsigned long>(triples[0]),
         static_cast<unsigned long>(triples[1]), static_cast<unsigned long>(triples[21]),
         static_cast<unsigned long>(triples[22]));
    return size == 1;
}

// The pointer stays valid only until the next call that appends to the journal or clears it.
__declspec(dllexport) const char* __stdcall FakeJournal() { return journal.c_str(); }

}  // extern "C"
