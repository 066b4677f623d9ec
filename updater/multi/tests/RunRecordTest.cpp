// Run record pieces: SHA-256 against published and padding-edge vectors, the JSON document, UTC
// times and the order of results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ketrion/RunRecord.h"
#include "ketrion/Sha256.h"

namespace ketrion {
namespace {

// Wraps the string's bytes in a span without copying, so the span is valid only while s lives.
// Callers pass temporaries from substr, which live until the end of the full expression that uses
// them.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Each input is hashed in a single call. In the padding cases, 55 bytes plus the 0x80 marker plus
// the 8-byte length fill exactly 64, so 56 needs a second block. 63, 64 and 65 straddle a block
// edge, and 119 (one block) against 120 (two) repeats the boundary for the second block.
TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"The quick brown fox jumps over the lazy dog",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        // Lengths around the padding boundaries (55 fits one block with the length, 56 does not).
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Expected digests are lowercase hex, so Sha256Hex must print lowercase. The failure message
    // gives the length, which tells the long runs of 'a' apart.
    for (const Case& c : cases) EXPECT_EQ(Sha256Hex(Bytes(c.input)), c.digest) << "length " << c.input.size();
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigestAndTheHashStartsAfreshAfterFinal) {
    std::string input;
    // Bytes come from i * 37 + 11 cut to char, so they vary and include values above 127; for
    // example, i = 4 gives 159.
    for (int i = 0; i < 200; ++i) input += static_cast<char>(i * 37 + 11);
    const std::string whole = Sha256Hex(Bytes(input));
    // One object is reused for every split, so the test depends on Final resetting the state.
    // Otherwise every pass after the first would hash on top of the previous one.
    Sha256 hash;
    // split steps by 7 and second by 61 up to the end, which yields empty pieces. Split 0 with
    // second 0 leaves the first two pieces empty, and split 17 reaches second 200, leaving the
    // last piece empty.
    for (std::size_t split = 0; split <= input.size(); split += 7) {
        for (std::size_t second = split; second <= input.size(); second += 61) {
            hash.Update(Bytes(input.substr(0, split)));
            hash.Update(Bytes(input.substr(split, second - split)));
            hash.Update(Bytes(input.substr(second)));
            // ASSERT ends the test at the first mismatch; the message names the split/second pair
            // that failed.
            ASSERT_EQ(ToHex(hash.Final()), whole) << split << "/" << second;
        }
    }
}

TEST(RunRecord, TextsAndTimes) {
    struct Escape {
        std::string in;
        std::string out;
    };
    for (const Escape& e : std::vector<Escape>{{"plain", "\"plain\""},
                                               {"a\"b\\c", "\"a\\\"b\\\\c\""},
                                               {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
                                               {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
                                               {"Gr\xC3\xBC\xC3\x9F"
                                                "e",
                                                "\"Gr\xC3\xBC\xC3\x9F"
                                                "e\""},
                                               {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}})
        EXPECT_EQ(JsonString(e.in), e.out) << e.in;
    // Names that are not UTF-8 (Latin-1, cut, overlong, surrogate, beyond U+10FFFF): every byte
    // outside a valid sequence becomes U+FFFD, the rest stays.
    const std::string bad = "\xEF\xBF\xBD";
    // The replacement is per byte, not per sequence: a truncated three-byte start gives two
    // U+FFFD, and a code point beyond U+10FFFF gives four. A stray continuation byte is replaced
    // alone, and the valid pair after it is kept.
    for (const Escape& e : std::vector<Escape>{{"Gr\xFC\xDF.hex", "Gr" + bad + bad + ".hex"},
                                               {"a\xC3", "a" + bad},
                                               {"\xE2\x82", bad + bad},
                                               {"\xC0\xAF", bad + bad},
                                               {"\xED\xA0\x80", bad + bad + bad},
                                               {"\xF4\x90\x80\x80", bad + bad + bad + bad},
                                               {"\x80\xC3\xBC", bad + "\xC3\xBC"}})
        EXPECT_EQ(JsonString(e.in), "\"" + e.out + "\"") << e.in;

    using namespace std::chrono;
    struct Time {
        sys_time<milliseconds> t;
        const char* text;
    };
    // FormatUtc writes the UTC date and time with three zero-padded millisecond digits (65 ms
    // gives .065) and a trailing Z. The cases cover the epoch and a leap day at its last
    // millisecond.
    for (const Time& t : std::vector<Time>{
             {sys_days{1970y / 1 / 1} + 0ms, "1970-01-01T00:00:00.000Z"},
             {sys_days{2026y / 12 / 14} + 9h + 8min + 7s + 65ms, "2026-12-14T09:08:07.065Z"},
             {sys_days{2028y / 2 / 29} + 23h + 59min + 59s + 999ms, "2028-02-29T23:59:59.999Z"}})
        EXPECT_EQ(FormatUtc(t.t), t.text);

    // BaseName keeps what follows the last '/', returns the whole text when there is none, and
    // returns empty when the path ends with a separator.
    for (const auto& [path, base] : std::vector<std::pair<std::string, std::string>>{
             {"app.hex", "app.hex"}, {"/srv/images/app.hex", "app.hex"}, {"dir/", ""}})
        EXPECT_EQ(BaseName(path), base);
    // A backslash separates folders only on Windows; elsewhere it is part of the name.
#ifdef _WIN32
    EXPECT_EQ(BaseName("C:\\fw\\app.hex"), "app.hex");
#else
    // No split happens here: the whole text is the name.
    EXPECT_EQ(BaseName("fw\\app.hex"), "fw\\app.hex");
    // Only the '/' splits; the backslash stays inside the name.
    EXPECT_EQ(BaseName("/srv/a\\b.hex"), "a\\b.hex");
#endif
}

// WorseResult returns the more severe of two results whichever argument holds it, as the first two
// cases show with the worse one in either position.
TEST(RunRecord, WorstResultDecides) {
    EXPECT_EQ(WorseResult(DeviceResult::kVerified, DeviceResult::kUnplugged), DeviceResult::kUnplugged);
    EXPECT_EQ(WorseResult(DeviceResult::kNoAnswer, DeviceResult::kVerified), DeviceResult::kNoAnswer);
    EXPECT_EQ(WorseResult(DeviceResult::kInterrupted, DeviceResult::kAdapterError),
              DeviceResult::kAdapterError);
}

// The document's top-level result is the worst device result (verified plus unplugged gives
// "unplugged"). The image name is the escaped base name of the path, and the fields of the image
// tuple map to path, size, sha256, records and words in that order.
TEST(RunRecord, JsonDocument) {
    using namespace std::chrono;
    RunRecord record;
    record.toolVersion = "1.0.0";
    record.image = {"images/\"new\".hex", 4242, std::string(64, 'a'), 262, 1048};
    DeviceRun ok;
    ok.serial = "FTSIM001";
    ok.start = sys_days{2026y / 12 / 14} + 9h;
    ok.end = ok.start + 4321ms;
    ok.wordsTotal = ok.wordsVerified = 1048;
    ok.retries = 3;
    // The copy keeps start, end and wordsTotal from ok. ok never sets result, yet prints
    // "verified", so a default DeviceRun result serializes as verified.
    DeviceRun gone = ok;
    gone.serial = "FTSIM002";
    gone.wordsVerified = 500;
    gone.retries = 0;
    gone.result = DeviceResult::kUnplugged;
    gone.message = "adapter unplugged at record 125 of 262";
    record.devices = {ok, gone};

    EXPECT_EQ(RunRecordJson(record),
              "{\n"
              "  \"tool\": \"ketrionflash-cli\",\n"
              "  \"tool_version\": \"1.0.0\",\n"
              "  \"image\": {\n"
              "    \"name\": \"\\\"new\\\".hex\",\n"
              "    \"path\": \"images/\\\"new\\\".hex\",\n"
              "    \"size\": 4242,\n"
              "    \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "    \"records\": 262,\n"
                  "    \"words\": 1048\n"
                  "  },\n"
                  "  \"result\": \"unplugged\",\n"
                  "  \"devices\": [\n"
                  "    {\n"
                  "      \"family\": \"FENTRA\",\n"
                  "      \"adapter\": \"FTSIM001\",\n"
                  "      \"serial\": \"FTSIM001\",\n"
                  "      \"start\": \"2026-12-14T09:00:00.000Z\",\n"
                  "      \"end\": \"2026-12-14T09:00:04.321Z\",\n"
                  "      \"words_total\": 1048,\n"
                  "      \"words_verified\": 1048,\n"
                  "      \"retries\": 3,\n"
                  "      \"result\": \"verified\",\n"
                  "      \"message\": \"\"\n"
                  "    },\n"
                  "    {\n"
                  "      \"family\": \"FENTRA\",\n"
                  "      \"adapter\": \"FTSIM002\",\n"
                  "      \"serial\": \"FTSIM002\",\n"
                  "      \"start\": \"2026-12-14T09:00:00.000Z\",\n"
                  "      \"end\": \"2026-12-14T09:00:04.321Z\",\n"
                  "      \"words_total\": 1048,\n"
                  "      \"words_verified\": 500,\n"
                  "      \"retries\": 0,\n"
                  "      \"result\": \"unplugged\",\n"
                  "      \"message\": \"adapter unplugged at record 125 of 262\"\n"
                  "    }\n"
                  "  ]\n"
                  "}\n");

    // With no devices, the overall result is "none" and the array prints as [] directly before the
    // closing brace.
    record.devices.clear();
    const std::string empty = RunRecordJson(record);
    EXPECT_NE(empty.find("\"result\": \"none\""), std::string::npos);
    EXPECT_NE(empty.find("\"devices\": []\n}"), std::string::npos);
}

}  // namespace
}  // namespace ketrion
