#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>
#include <vector>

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

// The smaller of the machine's cores and what the affinity mask and the
// cgroup quota allow.
class CpuCores : public FakeSysfs {
protected:
    void machine() {
        cpu("cpu0", 0, 0);
        cpu("cpu1", 0, 0);  // hyper-thread sibling of cpu0
        cpu("cpu2", 0, 1);
        cpu("cpu3", 1, 0);
    }
    void file(const std::filesystem::path& relative, const std::string& text) {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
};

TEST_F(CpuCores, CpuMaxGivesWholeCoresRoundedUp) {
    const std::pair<std::string, std::optional<uint32_t>> cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},
        {"50000 100000\n", 1},
        {"100000 100000", 1},
        {"1600000 200000\n", 8},
        {"", std::nullopt},
        {"100000\n", std::nullopt},
        {"0 100000\n", std::nullopt},
        {"200000 0\n", std::nullopt},
        {"-100000 100000\n", std::nullopt},
        {"2e5 100000\n", std::nullopt},
    };
    for (const auto& [text, cores] : cases) EXPECT_EQ(cpu_max_cores(text), cores) << text;
}

TEST_F(CpuCores, AffinityCountsTheCoresOfItsProcessorsOnly) {
    machine();
    const std::pair<std::set<unsigned>, uint32_t> cases[] = {
        {{0, 1}, 1},  // two hyper-threads of one core
        {{0, 2}, 2},
        {{1, 2, 3}, 3},
        {{0, 1, 2, 3}, 3},
        {{9}, 0},
        {{}, 0},
    };
    for (const auto& [allowed, cores] : cases)
        EXPECT_EQ(physical_cores(root_, {.allowed = allowed}), cores) << allowed.size() << " processors";
}

TEST_F(CpuCores, QuotaCapsTheCount) {
    machine();
    EXPECT_EQ(physical_cores(root_, {.quota = 2}), 2u);
    EXPECT_EQ(physical_cores(root_, {.quota = 8}), 3u);
    EXPECT_EQ(physical_cores(root_, {.allowed = std::set<unsigned>{0, 1}, .quota = 4}), 1u);
    EXPECT_EQ(physical_cores(root_, {.allowed = std::set<unsigned>{0, 2, 3}, .quota = 1}), 1u);
}

TEST_F(CpuCores, TightestQuotaFromTheOwnCgroupUpToTheRoot) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;  // under the cgroup root
        std::optional<std::string> self;           // /proc/self/cgroup; none: unreadable
        std::optional<uint32_t> quota;
    };
    const Case cases[] = {
        {"leaf", {{"a/b/cpu.max", "200000 100000\n"}, {"a/cpu.max", "max 100000\n"}}, "0::/a/b\n", 2},
        {"parent", {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "300000 100000\n"}}, "0::/a/b\n", 3},
        {"root",
         {{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "450000 100000\n"}, {"cpu.max", "100000 100000\n"}},
         "0::/a/b\n",
         1},
        {"ownIsRoot", {{"cpu.max", "250000 100000\n"}}, "0::/\n", 3},
        {"noneSet", {{"a/b/cpu.max", "max 100000\n"}}, "0::/a/b\n", std::nullopt},
        {"cgroupV1Only", {{"a/cpu.max", "100000 100000\n"}}, "4:cpu,cpuacct:/a\n1:name=systemd:/a\n", std::nullopt},
        {"mixed", {{"a/cpu.max", "100000 100000\n"}}, "4:cpu,cpuacct:/x\n0::/a\n", 1},
        {"outside", {{"../elsewhere/cpu.max", "100000 100000\n"}}, "0::/../elsewhere\n", std::nullopt},
        {"unreadable", {{"cpu.max", "100000 100000\n"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root_);
        for (const auto& [path, text] : c.files) file(std::filesystem::path("cg") / path, text);
        if (c.self) file("self-cgroup", *c.self);
        EXPECT_EQ(current_limits(root_ / "cg", root_ / "self-cgroup").quota, c.quota) << c.name;
    }
}

std::optional<std::pair<long, long>> real_core(unsigned processor) {
    const auto topology = std::filesystem::path("/sys/devices/system/cpu") / ("cpu" + std::to_string(processor)) / "topology";
    long package = 0, core = 0;
    if (!(std::ifstream(topology / "physical_package_id") >> package)) return std::nullopt;
    if (!(std::ifstream(topology / "core_id") >> core)) return std::nullopt;
    return std::pair{package, core};
}

bool pin(const std::vector<unsigned>& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned p : processors) CPU_SET(p, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// As `taskset` would: a thread pinned to some processors sizes its work to them.
TEST_F(CpuCores, APinnedThreadCountsOnlyItsProcessors) {
    const auto limits = current_limits();
    ASSERT_TRUE(limits.allowed);
    ASSERT_FALSE(limits.allowed->empty());
    const std::vector<unsigned> mine(limits.allowed->begin(), limits.allowed->end());
    // Two processors on different cores, if this process has them.
    std::vector<unsigned> two;
    for (unsigned p : mine)
        if (two.empty() || (two.size() == 1 && real_core(p) != real_core(two[0]))) two.push_back(p);

    uint32_t on_one = 0, on_two = 0;
    bool pinned = false;
    std::thread([&] {
        pinned = pin({mine[0]});
        on_one = physical_cores();
        if (two.size() == 2) {
            pinned = pinned && pin(two);
            on_two = physical_cores();
        }
    }).join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(on_one, 1u);
    if (two.size() == 2) {
        EXPECT_EQ(on_two, std::min<uint32_t>(2, limits.quota.value_or(2)));
    }
    EXPECT_EQ(physical_cores(), std::min(physical_cores("/sys/devices/system/cpu", {.allowed = limits.allowed}),
                                         limits.quota.value_or(UINT32_MAX)))
        << "this thread keeps its own mask";
}

TEST(RecognitionThreads, ArePhysicalCoresFromOneToEight) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {6, 6}, {8, 8}, {9, 8}, {64, 8}};
    for (auto [cores, threads] : cases) EXPECT_EQ(recognition_threads(cores), threads) << cores;
}

TEST(RecognitionThreads, ThisMachineHasAtLeastOneCore) { EXPECT_GE(physical_cores(), 1u); }

}  // namespace
}  // namespace lorva::local_stt
