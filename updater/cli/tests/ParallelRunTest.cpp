// Pieces of the several-device run: per-device fault texts, the image hash and the record file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "ParallelRun.h"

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

TEST(ParallelRun, HashesTheFileAndWritesTheRecordWhole) {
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

    const std::string json = (dir / "run.json").string();
    std::string error;
    ASSERT_TRUE(WriteFileWhole(json, "{}\n", error)) << error;
    ASSERT_TRUE(WriteFileWhole(json, "{\"second\": 1}\n", error)) << error;  // replaces
    {  // closed again before the folder goes (Windows keeps an open file from being removed)
        std::ifstream in(json);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"second\": 1}\n");
    }
    EXPECT_FALSE(std::filesystem::exists(json + ".tmp"));
    EXPECT_FALSE(WriteFileWhole((dir / "no" / "such" / "dir.json").string(), "{}", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ketrion::cli
