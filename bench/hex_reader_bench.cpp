// Speed of the HEX reader on an image that fills the device's whole address window (16 bytes per
// line), side by side with srecord's srec_cat reading the same file (skipped when it is missing).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ketrion/HexReader.h"

// The process environment, passed to posix_spawnp so srec_cat runs with the same variables, PATH
// included, as this benchmark.
extern char** environ;

namespace {

// Builds one Intel HEX record: ':' then count, 16-bit offset, type, data bytes and checksum, all
// as upper-case hex digits; a 16-byte record needs 45 characters with the newline and terminator,
// well inside the buffer.
std::string Line(unsigned count, unsigned offset, unsigned type, const unsigned char* data) {
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, ":%02X%04X%02X", count, offset, type);
    // The checksum covers both offset bytes as well as count, type and data.
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
    for (unsigned i = 0; i < count; ++i) {
        n += std::snprintf(buf + n, sizeof buf - n, "%02X", data[i]);
        sum += data[i];
    }
    // Two's complement of the low sum byte; for the end record count 0, offset 0, type 1 the sum
    // is 1 and this gives FF; a low byte of 0 gives 0x100 & 0xFF = 0.
    std::snprintf(buf + n, sizeof buf - n, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return buf;
}

// Generated once per process: about 700 KB of data, 1.6 MB of HEX text.
const std::string& FullWindowImage() {
    // A function-local static, so the image is built and written on the first call only, and later
    // calls return the same path.
    static const std::string path = [] {
        std::string text;
        unsigned char data[16];
        unsigned seed = 835;
        for (uint32_t address = 0; address <= ketrion::kLastImageAddress; address += 16) {
            // At each 64 KiB boundary, a type 4 record carries the upper 16 address bits
            // big-endian; at 0x00010000 that is bytes 00 01, written ":020000040001F9".
            if ((address & 0xFFFF) == 0) {
                const unsigned char upper[2] = {static_cast<unsigned char>(address >> 24),
                                                static_cast<unsigned char>(address >> 16)};
                text += Line(2, 0, 4, upper);
            }
            // Each record gets 16 pseudo-random bytes from a linear congruential step, taking bits
            // from 16 upward of the state.
            for (auto& b : data) b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
            text += Line(16, address & 0xFFFF, 0, data);
        }
        text += ":00000001FF\n";
        const auto file = std::filesystem::temp_directory_path() / "ketrion_bench_full_window.hex";
        // Binary mode keeps each "\n" a single byte, so the file size matches the text length.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }();
    return path;
}

void BM_ReadHexFile(benchmark::State& state) {
    const std::string& path = FullWindowImage();
    // The file size sets the bytes-per-second figure for every iteration.
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    std::size_t records = 0;
    for (auto _ : state) {
        const ketrion::HexImage image = ketrion::ReadHexFile(path);
        // Kept outside the loop so the counter reports the record count of the last read.
        records = image.Records.size();
        benchmark::DoNotOptimize(image.Records.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCat(benchmark::State& state) {
    const std::string& path = FullWindowImage();
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    // posix_spawnp takes non-const char pointers, hence this copy of the path and the writable
    // arrays below.
    std::string file = path;
    char tool[] = "srec_cat", intel[] = "-intel", out[] = "-o", null[] = "/dev/null", binary[] = "-binary";
    char* argv[] = {tool, file.data(), intel, out, null, binary, nullptr};
    double childCpuMs = 0;
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        rusage usage{};
        // Any failure marks the benchmark skipped: spawning fails, wait4 reaps no child, the child
        // does not exit normally, or it exits non-zero.
        if (posix_spawnp(&pid, tool, nullptr, nullptr, argv, environ) != 0 ||
            wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("srec_cat not available (apt-get install srecord)");
            break;
        }
        // User plus system time of the child in ms; 0 s and 250000 us of user time with none of
        // system adds 250.
        childCpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    // The CPU column shows only this process; the tool's own CPU time, for a fair comparison on a
    // busy machine:
    if (state.iterations() > 0)
        state.counters["srec_cat_cpu_ms"] = childCpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SrecCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
