// CSharedMem: bytes shared between objects and processes, Try2Open over a block's life, the
// creator's protection, and blocks that are never resized nor overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "nuvo_base/SharedMem.h"

using nuvo_base::CSharedMem;
using nuvo_base::test::CapturedOutput;
using nuvo_base::test::UniqueName;

namespace {

int RunPeer(const std::string& command, const std::string& name, const std::string& text = "") {
    std::vector<std::string> arguments{command, name};
    // An empty text is left out, so commands that take no text, such as shm-abandon, get exactly
    // two arguments.
    if (!text.empty()) arguments.push_back(text);
    return nuvo_base::test::RunProgram(NUVO_BASE_PEER, arguments);
}

// Size of the system's object behind a block, -1 when there is none.
long long SegmentSize(const std::string& name) {
    // Blocks are looked up under their name with this prefix.
    return nuvo_base::test::SharedBlockSize("base::CSharedMem::" + name);
}

// The error code and both pointers may have any value; only the shape of the line is checked.
const std::regex kCreationLine(
    "CSharedMem::CSharedMem\\(\\) failed, error code :[0-9]+ handle :0x[0-9a-f]{16} this :0x[0-9a-f]{16}\n");

TEST(TwoProcesses, SharedMemoryCarriesBytesBothWays) {
    const std::string name = UniqueName("Block");
    bool existed = true;
    CSharedMem block(name, 64, true, &existed);
    EXPECT_FALSE(existed);
    auto* bytes = static_cast<char*>(block.GetSharedData());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0);  // a new block is zero-filled
    std::strcpy(bytes, "from the parent");
    // Exit code 0 means the peer opened the existing block rather than a new one, and found the
    // parent's text in it.
    EXPECT_EQ(RunPeer("shm-read", name, "from the parent"), 0);
    EXPECT_EQ(RunPeer("shm-write", name, "from the peer"), 0);
    EXPECT_STREQ(bytes, "from the peer");
}

TEST(SharedMem, Try2OpenFollowsTheBlocksLife) {
    const std::string name = UniqueName("Life");
    EXPECT_FALSE(CSharedMem::Try2Open(name, false));
    {
        CSharedMem block(name, 32, true, nullptr);
        EXPECT_TRUE(CSharedMem::Try2Open(name, false));
        EXPECT_TRUE(CSharedMem::Try2Open(name, true));
        EXPECT_TRUE(CSharedMem::Try2Open(name, true));  // the test itself holds nothing
    }
    EXPECT_FALSE(CSharedMem::Try2Open(name, false));
    EXPECT_EQ(SegmentSize(name), -1);  // gone with its last holder

  // A holder that died without closing does not keep the block alive.
    EXPECT_EQ(RunPeer("shm-abandon", name), 3);
    EXPECT_FALSE(CSharedMem::Try2Open(name, false));
    bool existed = true;
    CSharedMem fresh(name, 64, true, &existed);
    EXPECT_FALSE(existed);
}

TEST(SharedMem, ReadOnlyCreatorRefusesAWriteViewToLaterOpeners) {
    const std::string name = UniqueName("ReadOnly");
    CSharedMem creator(name, 16, false, nullptr);
    ASSERT_NE(creator.GetSharedData(), nullptr);
    EXPECT_TRUE(CSharedMem::Try2Open(name, false));
    // The creator passed false, so later openers may read the block but not write it.
    EXPECT_FALSE(CSharedMem::Try2Open(name, true));

    bool existed = false;
    CSharedMem* writer = nullptr;
    // Asking for a write view of that block reports it as existing, writes the creation line and
    // leaves no data.
    const std::string output = CapturedOutput([&] { writer = new CSharedMem(name, 16, true, &existed); });
    EXPECT_TRUE(std::regex_match(output, kCreationLine)) << output;
    EXPECT_TRUE(existed);
    EXPECT_EQ(writer->GetSharedData(), nullptr);
    // Destroying the object that got no view writes nothing.
    EXPECT_EQ(CapturedOutput([&] { delete writer; }), "");

    CSharedMem reader(name, 16, false, &existed);
    EXPECT_TRUE(existed);
    EXPECT_NE(reader.GetSharedData(), nullptr);
}

TEST(SharedMem, AnExistingBlockIsNeverResizedNorOverrun) {
    const std::string name = UniqueName("Sizes");
    CSharedMem first(name, 100, true, nullptr);
    ASSERT_NE(first.GetSharedData(), nullptr);
    const long long segment = SegmentSize(name);
    // Marks the last byte so a view of the full 100 bytes can be told apart from the zeros seen by
    // smaller views.
    static_cast<char*>(first.GetSharedData())[99] = 'z';

    struct Case {
        unsigned int size;
        bool works;
        int lines;
    };
    // Sizes up to 100 map the existing block, and size 40 reads a zero at byte 39; larger sizes
    // fail with one line. In every case existed is true and the system object keeps its size.
    for (const Case& c : {Case{40, true, 0}, Case{100, true, 0}, Case{101, false, 1}, Case{4096, false, 1}}) {
        SCOPED_TRACE(c.size);
        bool existed = false;
        std::string output;
        {
            output = CapturedOutput([&] {
                CSharedMem other(name, c.size, true, &existed);
                EXPECT_EQ(other.GetSharedDataSize(), c.size);  // what this object was asked for
                EXPECT_EQ(other.GetSharedData() != nullptr, c.works);
                if (c.works) {
                    EXPECT_EQ(static_cast<char*>(other.GetSharedData())[c.size - 1], c.size == 100 ? 'z' : 0);
                }
            });
        }
        EXPECT_TRUE(existed);
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.lines) << output;
        EXPECT_EQ(SegmentSize(name), segment);
    }

  // Size 0 makes no block: the creation line for the mapping, and one for the view.
    const std::string output = CapturedOutput([&] {
        // A fresh name, so size 0 meets no existing block.
        CSharedMem empty(UniqueName("Empty"), 0, true, nullptr);
        EXPECT_EQ(empty.GetSharedData(), nullptr);
    });
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
}

}  // namespace
