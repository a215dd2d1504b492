#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/models/models.hpp"
#include "lorva/models/test_files.hpp"
#include "lorva/stt_route/stt_route.hpp"
#include "lorva/test_support/cpu_flags.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::stt_route {
namespace {

namespace fs = std::filesystem;
using models::kCatalogue;
using models::test::make_file;
using test_support::TempDir;

constexpr std::uintmax_t kSmall = kCatalogue[0].size_bytes;
constexpr std::uintmax_t kLarge = kCatalogue[1].size_bytes;

// A processor the recognizer runs on, with 16 GiB.
constexpr Machine kCapable{.cpu_supported = true, .ram_bytes = 17'179'869'184};

struct File {
    std::size_t model;  // index into the catalogue
    std::uintmax_t size_bytes;
};

TEST(SttRoute, RouteFollowsModeAndCompleteModelFiles) {
    const struct {
        const char* what;
        std::string mode;
        std::vector<File> files;
        int found;  // catalogue index of the model taken, -1 for none
        const char* effective;
        Reason reason;
    } cases[] = {
        {"local, small present", "local", {{0, kSmall}}, 0, "local", Reason::forced},
        {"local, large present", "local", {{1, kLarge}}, 1, "local", Reason::forced},
        {"local, large one byte short", "local", {{1, kLarge - 1}}, -1, "cloud", Reason::no_model},
        {"local, small one byte long", "local", {{0, kSmall + 1}}, -1, "cloud", Reason::no_model},
        {"local, small long, large complete", "local", {{0, kSmall + 1}, {1, kLarge}}, 1, "local", Reason::forced},
        {"local, nothing", "local", {}, -1, "cloud", Reason::no_model},
        {"auto, small present", "auto", {{0, kSmall}}, 0, "cloud", Reason::not_apple_silicon},
        {"auto, both present", "auto", {{0, kSmall}, {1, kLarge}}, 0, "cloud", Reason::not_apple_silicon},
        {"auto, nothing", "auto", {}, -1, "cloud", Reason::no_model},
        {"auto, small one byte short", "auto", {{0, kSmall - 1}}, -1, "cloud", Reason::no_model},
        {"cloud, small present", "cloud", {{0, kSmall}}, 0, "cloud", Reason::forced},
        {"cloud, nothing", "cloud", {}, -1, "cloud", Reason::forced},
        {"LOCAL is automatic", "LOCAL", {{0, kSmall}}, 0, "cloud", Reason::not_apple_silicon},
        {"Cloud is automatic", "Cloud", {}, -1, "cloud", Reason::no_model},
        {"empty is automatic", "", {{1, kLarge}}, 1, "cloud", Reason::not_apple_silicon},
        {"empty, nothing", "", {}, -1, "cloud", Reason::no_model},
        {"local with a blank is automatic", "local ", {{0, kSmall}}, 0, "cloud", Reason::not_apple_silicon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        for (const auto& file : c.files) make_file(models::path_for(data.path(), kCatalogue[file.model]), file.size_bytes);

        const auto* found = first_present_model(data.path());
        EXPECT_EQ(found, c.found < 0 ? nullptr : &kCatalogue[static_cast<std::size_t>(c.found)]);

        const auto got = status(c.mode, found != nullptr, kCapable);
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_EQ(got.effective, c.effective);
        EXPECT_EQ(to_text(got.reason), to_text(c.reason));
        EXPECT_FALSE(got.apple_silicon);
    }
}

// Where the recognizer cannot run, the local mode keeps the cloud, as the
// session start does: the answer names the route that will be used.
TEST(SttRoute, AProcessorWithoutTheRecognizersInstructionsKeepsTheCloud) {
    const Machine old_cpu{.cpu_supported = false, .ram_bytes = 8'589'934'592};
    const struct {
        const char* mode;
        bool model_present;
        const char* effective;
        Reason reason;
    } cases[] = {
        {"local", true, "cloud", Reason::not_apple_silicon},
        {"local", false, "cloud", Reason::no_model},
        {"auto", true, "cloud", Reason::not_apple_silicon},
        {"auto", false, "cloud", Reason::no_model},
        {"cloud", true, "cloud", Reason::forced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.model_present ? ", model" : ", no model"));
        const auto got = status(c.mode, c.model_present, old_cpu);
        EXPECT_EQ(got.effective, c.effective);
        EXPECT_EQ(to_text(got.reason), to_text(c.reason));
        EXPECT_FALSE(got.supported);
        EXPECT_EQ(got.ram_bytes, old_cpu.ram_bytes);
    }
}

// Changes the working folder for the life of the object.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~ScopedCurrentPath() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(SttRoute, NoDataFolderLooksUnderTheCurrentFolder) {
    TempDir dir;
    ScopedCurrentPath cwd(dir.path());
    EXPECT_EQ(first_present_model(std::nullopt), nullptr);
    make_file(dir.path() / "models" / "ggml-large-v3-turbo-q5_0.bin", kLarge);
    EXPECT_EQ(first_present_model(std::nullopt), &kCatalogue[1]);
}

TEST(SttRoute, ReplyKeysAndReasonTexts) {
    const SttStatus status{
        .mode = "Auto",
        .effective = "cloud",
        .reason = Reason::not_apple_silicon,
        .supported = true,
        .apple_silicon = false,
        .ram_bytes = 17'179'869'184,
    };
    EXPECT_EQ(to_json(status).dump(),
              R"({"mode":"Auto","effective":"cloud","reason":"not_apple_silicon","supported":true,)"
              R"("appleSilicon":false,"ramBytes":17179869184})");

    const char* texts[] = {"forced", "auto_capable", "no_model", "not_apple_silicon", "low_memory", "unsupported_build"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(to_text(static_cast<Reason>(i)), texts[i]) << i;
}

std::uint64_t meminfo_total_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream words(line.substr(9));
        std::uint64_t kib = 0;
        words >> kib;
        return kib * 1024;
    }
    return 0;
}

TEST(SttRoute, MachineValuesComeFromThisComputer) {
    const auto flags = test_support::cpu_flags();
    ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
    bool has_all = true;
    for (const char* flag : {"sse4_2", "avx", "avx2", "fma", "f16c", "bmi2"}) has_all = has_all && flags.contains(flag);

    const auto memtotal = meminfo_total_bytes();
    ASSERT_GT(memtotal, 0u) << "no MemTotal in /proc/meminfo";

    for (const char* mode : {"auto", "cloud", "local"}) {
        for (const bool present : {false, true}) {
            const auto got = status(mode, present);
            EXPECT_EQ(got.supported, has_all) << mode;
            EXPECT_EQ(got.effective == "local", std::string_view(mode) == "local" && present && has_all) << mode;
            EXPECT_FALSE(got.apple_silicon) << mode;
            // Equal outside containers; a container's meminfo may show its limit instead.
            EXPECT_GE(got.ram_bytes, memtotal) << mode;
        }
    }
}

}  // namespace
}  // namespace lorva::stt_route
