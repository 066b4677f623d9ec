// Speed of the FENTRA link parser over a realistic adapter stream (received frames with time
// stamps and a few replies), and of building transmit frame packets.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "usb/UsbLinkPacket.h"
#include "usb/UsbLinkParser.h"

using namespace nuvaro::usblink;

namespace {

// Builds at least `bytes` bytes of stamped frame packets from a fixed-seed generator, so every run
// with the same argument parses the same stream. The last packet may run past `bytes`. With
// garbage set, about one packet in sixteen is followed by one random stray byte, which breaks the
// packet framing at that point.
std::vector<uint8_t> AdapterStream(size_t bytes, bool garbage) {
    std::mt19937 rng(42);
    std::vector<uint8_t> out;
    while (out.size() < bytes) {
        PacketBuffer p;
        LinkFrame f;
        f.extended = rng() & 1;
        f.id11 = rng() & 0x7FF;
        f.id18 = rng() & 0x3FFFF;
        f.dlc = static_cast<uint8_t>(rng() % 9);
        // Only the first n bytes of the packet buffer belong to this packet, so only those are
        // copied.
        const size_t n = BuildFramePacket(p, kFrameStamped, f, static_cast<uint16_t>(rng() % 4000));
        out.insert(out.end(), p.bytes.begin(), p.bytes.begin() + static_cast<long>(n));
        if (garbage && rng() % 16 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    return out;
}

// Parses in read buffers of 1024 bytes, as the receive thread reads them.
void ParseStreamBench(benchmark::State& state) {
    // The 1 MiB stream is built once, outside the timed loop, so only parsing is measured.
    const auto stream = AdapterStream(1 << 20, state.range(0) != 0);
    size_t packets = 0, errors = 0;
    for (auto _ : state) {
        // A fresh parser on each pass keeps a partial packet left at the end of one pass from
        // joining the start of the next.
        UsbLinkParser parser;
        for (size_t pos = 0; pos < stream.size(); pos += 1024) {
            // The min keeps the last read inside the stream when its length is not a multiple of
            // 1024.
            const auto read = std::span(stream).subspan(pos, std::min<size_t>(1024, stream.size() - pos));
            errors += ParseStream(parser, read, [&](const PacketBuffer& p) {
                packets += p.Type() == kFrameStamped;
                benchmark::DoNotOptimize(FrameTimeStamp(p, 1));
            });
        }
    }
    // The packet and error counts add up over all passes. Dividing the errors by the iteration
    // count gives framing errors per pass over the stream.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.counters["framing errors"] = static_cast<double>(errors) / static_cast<double>(state.iterations());
}
BENCHMARK(ParseStreamBench)->Arg(0)->Arg(1)->ArgNames({"garbage"})->Unit(benchmark::kMillisecond);

void BuildFramePacketBench(benchmark::State& state) {
    LinkFrame f;
    f.extended = true;
    f.id11 = 0x7;
    f.id18 = 0xFFEE;
    f.dlc = 8;
    PacketBuffer p;
    for (auto _ : state) {
        // ClobberMemory makes the writes into p count as observed, so the build cannot be dropped
        // as unused.
        benchmark::DoNotOptimize(BuildFramePacket(p, kFrameTransmit, f));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildFramePacketBench);

}  // namespace
