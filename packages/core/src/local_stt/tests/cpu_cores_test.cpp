#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cpu_cores.hpp"

namespace lorva::local_stt {
namespace {

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::path(::testing::TempDir()) /
                ("cpu-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void cpu(const std::string& name, int package, int core) {
        const auto topology = root_ / name / "topology";
        std::filesystem::create_directories(topology);
        std::ofstream(topology / "physical_package_id") << package << "\n";
        std::ofstream(topology / "core_id") << core << "\n";
    }

    std::filesystem::path root_;
};

TEST_F(FakeSysfs, CountsDistinctCoresOfEachPackage) {
    cpu("cpu0", 0, 0);
    cpu("cpu1", 0, 0);  // hyper-thread sibling of cpu0
    cpu("cpu2", 0, 1);
    cpu("cpu3", 1, 0);  // same core id on another package
    std::filesystem::create_directories(root_ / "cpu4");     // offline: no topology
    std::filesystem::create_directories(root_ / "cpufreq");  // not a processor
    EXPECT_EQ(physical_cores(root_), 3u);
}

TEST_F(FakeSysfs, UnreadableTopologyCountsNothing) {
    EXPECT_EQ(physical_cores(root_), 0u);
    EXPECT_EQ(physical_cores(root_ / "missing"), 0u);
}

TEST(RecognitionThreads, ArePhysicalCoresFromOneToEight) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {6, 6}, {8, 8}, {9, 8}, {64, 8}};
    for (auto [cores, threads] : cases) EXPECT_EQ(recognition_threads(cores), threads) << cores;
}

TEST(RecognitionThreads, ThisMachineHasAtLeastOneCore) { EXPECT_GE(physical_cores(), 1u); }

}  // namespace
}  // namespace lorva::local_stt
