// Pieces of the several-device run: per-device fault texts, the image hash and the record file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "ParallelRun.h"
#include "RecordTarget.h"

namespace ketrion::cli {
namespace {

TEST(ParallelRun, FaultTextsPerDevice) {
    std::string error;
    auto faults = FaultsPerDevice({"lost=0.1", "2:silent", "4:unplug=100", "4:late=0.2"}, 4, error);
    ASSERT_TRUE(faults) << error;
    EXPECT_EQ(*faults, (std::vector<std::string>{"lost=0.1", "lost=0.1,silent", "lost=0.1",
                                                 "lost=0.1,unplug=100,late=0.2"}));
    for (const char* bad : {"0:lost=0.1", "5:lost=0.1", ":lost=0.1", "x:lost=0.1", "-1:silent"}) {
        EXPECT_FALSE(FaultsPerDevice({bad}, 4, error)) << bad;
        EXPECT_NE(error.find("from 1 to 4"), std::string::npos) << error;
    }
}

TEST(ParallelRun, HashesTheFile) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ketrion_parallel_run_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "image.hex").string();
    std::ofstream(file, std::ios::binary) << "abc";
    uint64_t size = 0;
    std::string sha;
    ASSERT_TRUE(HashFile(file, size, sha));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(HashFile((dir / "missing.hex").string(), size, sha));

    std::filesystem::remove_all(dir);
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A regular file is replaced whole through a temporary file that never outlives the target;
// a target that cannot be written is refused when prepared, before any run.
TEST(RecordTarget, ReplacesAFileWholeAndRefusesEarly) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ketrion_record_target_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string json = (dir / "run.json").string();
    std::string error;
    for (const char* text : {"{}\n", "{\"second\": 1}\n"}) {  // creates, then replaces
        auto target = RecordTarget::Prepare(json, error);
        ASSERT_TRUE(target) << error;
        ASSERT_TRUE(target->Commit(text, error)) << error;
        EXPECT_FALSE(target->Commit(text, error));
        target.reset();
        EXPECT_EQ(Slurp(json), text);
    }
    {  // prepared but never committed: the old record stays, nothing else is left behind
        auto target = RecordTarget::Prepare(json, error);
        ASSERT_TRUE(target) << error;
    }
    EXPECT_EQ(Slurp(json), "{\"second\": 1}\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    struct Refused {
        std::string path;
        const char* why;
    };
    for (const Refused& r : {Refused{(dir / "no" / "such" / "dir.json").string(), "does not exist"},
                             Refused{dir.string(), "is a folder"}}) {
        EXPECT_FALSE(RecordTarget::Prepare(r.path, error)) << r.path;
        EXPECT_NE(error.find(r.why), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ketrion::cli
