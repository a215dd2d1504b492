// The diagnostics block of a problem report: its text, how log lines are
// fitted to the budget, the ticket message and the two files it reads.
#include "lorva/support/diagnostics.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lorva/test_support/temp_dir.hpp"
#include "lorva/utf8.hpp"

namespace lorva::support {
namespace {

using test_support::TempDir;

// A healthy idle state that the tests copy and then alter. Log path, log lines, microphone name,
// counterpart language and recent errors stay unset, so rendering it as it stands shows the
// fallback wording, such as "system default" and "not available".
Diagnostics sample() {
    Diagnostics d;
    d.version_text = "0.1.4";
    d.system_text = "Debian GNU/Linux 12 (bookworm)";
    d.session_state = "idle";
    d.target_lang = "en";
    d.feature_switches = {{"transcript", true}, {"translation", false}, {"prompter", true},
                          {"prompterAuto", false}, {"recording", true}};
    d.speech_mode = "auto";
    d.speech_route = "cloud";
    d.usage_stats = true;
    d.mic_permission = "granted";
    d.screen_permission = "unknown";
    return d;
}

// Binary mode keeps carriage returns and invalid bytes as given. The stream is a temporary that
// closes at the end of the statement, so the bytes are on disk before a test reads them. An
// existing file is replaced, which lets one path serve several cases.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProblemReports, Durations) {
    // The cases sit on both sides of each change of unit. From an hour up the seconds are left
    // out, and hours do not roll over into days: 90061 is 25 * 3600 + 61, hence "25h 01m".
    struct Case {
        std::uint64_t secs;
        std::string text;
    } cases[] = {{0, "0s"},          {59, "59s"},       {60, "1m 00s"}, {725, "12m 05s"},
                 {3599, "59m 59s"}, {3600, "1h 00m"}, {3661, "1h 01m"}, {90061, "25h 01m"}};
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;
}

TEST(ProblemReports, RenderGoldens) {
    auto idle = sample();
    // The whole text is compared, so a change of wording or line order in render has to be made
    // here too.
    EXPECT_EQ(idle.render(kBudgetChars),
              "app: 0.1.4 (release)\n"
              "system: Debian GNU/Linux 12 (bookworm), x86_64\n"
              "session: idle\n"
              "languages: counterpart auto -> you en\n"
              "features: transcript on, translation off, prompter on, prompterAuto off, recording on\n"
              "speech recognition: auto (cloud)\n"
              "context preset in use: no\n"
              "usage statistics: on\n"
              "microphone: system default\n"
              "permissions: microphone granted, system audio unknown\n"
              "recent errors: none\n"
              "log: not available\n");

    auto live = sample();
    live.session_state = "listening";
    live.session_secs = 725;
    live.counterpart_lang = "de";
    // An empty switch list must read as "unknown", not as an empty list of features.
    live.feature_switches.clear();
    live.preset_in_use = true;
    live.usage_stats = false;
    live.microphone_name = "USB Headset";
    // Ten errors are exactly the maximum that the heading names, and one-digit indexes keep the
    // timestamps well formed.
    for (int i = 0; i < 10; ++i)
        live.recent_errors.push_back({"2026-12-17T10:00:0" + std::to_string(i) + "Z", "code_" + std::to_string(i)});
    live.log_path = "~/.local/state/lorva/lorva.log";
    live.log_lines = {"first line", "second line"};
    std::string expected =
        "app: 0.1.4 (release)\n"
        "system: Debian GNU/Linux 12 (bookworm), x86_64\n"
        "session: listening for 12m 05s\n"
        "languages: counterpart de -> you en\n"
        "features: unknown\n"
        "speech recognition: auto (cloud)\n"
        "context preset in use: yes\n"
        "usage statistics: off\n"
        "microphone: USB Headset\n"
        "permissions: microphone granted, system audio unknown\n"
        "recent errors (codes only, newest last, max 10):\n";
    for (int i = 0; i < 10; ++i)
        expected += "  2026-12-17T10:00:0" + std::to_string(i) + "Z code_" + std::to_string(i) + "\n";
    expected +=
        "log (~/.local/state/lorva/lorva.log), last 50 lines, each capped at 500 characters:\n"
        "  first line\n"
        "  second line\n";
    EXPECT_EQ(live.render(kBudgetChars), expected);

    // Without log lines the block itself is cut to the budget.
    auto cut = idle.render(100);
    // The mark counts towards the budget: 88 characters of the block plus the 12 of the mark. In
    // bytes the result is longer, because the ellipsis takes three.
    EXPECT_EQ(utf8::count(cut), 100u);
    EXPECT_TRUE(cut.ends_with("\u2026[truncated]"));
}

TEST(ProblemReports, LogLinesFitTheBudget) {
    auto d = sample();
    d.log_path = "~/log";
    // The index at the end makes each line unique. Rendered, the fifty come to 10 * 104 + 40 * 105
    // = 5240 characters, well inside the full budget, so nothing may be dropped at first.
    for (int i = 0; i < 50; ++i) d.log_lines.push_back(std::string(100, 'a' + i % 26) + std::to_string(i));
    const auto all = d.render(kBudgetChars);
    EXPECT_EQ(all.find("earlier lines dropped"), std::string::npos);
    EXPECT_TRUE(all.ends_with("  " + d.log_lines.back() + "\n"));

    // Room for exactly the newest 20: the notice, then those 20 in file order.
    std::string before = d.render(0);
    // A budget of 0 leaves no room for log lines but still gives the head and the notice. Cutting
    // at the notice leaves the head alone, whose length the sum below needs.
    before = before.substr(0, before.find("  \u2026"));
    // 100 letters, 2 index digits, then 3 for the indent and the line feed. This holds only for
    // indexes from 10 up, which covers the newest 20.
    std::size_t per_line = 100 + 2 + 3;
    // 44 is the length in characters of the notice line, with its indent and line feed.
    std::size_t budget = utf8::count(before) + 44 + 20 * per_line;
    auto fitted = d.render(budget);
    std::string tail = "  \u2026 earlier lines dropped to fit the ticket\n";
    for (int i = 30; i < 50; ++i) tail += "  " + d.log_lines[i] + "\n";
    EXPECT_EQ(fitted, before + tail);
    EXPECT_EQ(d.render(budget + 1), fitted);
    EXPECT_NE(d.render(budget + per_line), fitted);
}

TEST(ProblemReports, ComposeCutsTheMessage) {
    auto d = sample();
    d.log_path = "~/log";
    d.log_lines = {"one", "two"};
    // White space around the user's text is trimmed and the inner line break stays, so exactly one
    // blank line stands before the separator.
    auto message = compose("  What happened:\nit froze\n\n", d);
    EXPECT_EQ(message, "What happened:\nit froze\n\n--- diagnostics attached by Lorva ---\n" + d.render(kBudgetChars));

    // A head over the budget: no log line, the notice, the whole cut to 10,000.
    auto long_message = compose(std::string(10'001, 'x'), d);
    EXPECT_EQ(utf8::count(long_message), kBudgetChars);
    EXPECT_TRUE(long_message.ends_with("\u2026[truncated]"));
    // The x's alone overrun the limit, so nothing of the block can be seen in the cut message.
    // What render gives when no room is left is therefore checked directly.
    auto block = d.render(0);
    EXPECT_NE(block.find("  \u2026 earlier lines dropped to fit the ticket\n"), std::string::npos);
    EXPECT_EQ(block.find("  one"), std::string::npos);
}

TEST(ProblemReports, LogTail) {
    TempDir dir;
    const auto path = dir.path() / "lorva.log";
    EXPECT_TRUE(log_tail(path, "/home/u").empty());
    write_file(path, "");
    EXPECT_TRUE(log_tail(path, "/home/u").empty());

    // One file covers the cleaning steps: the carriage return goes, the invalid byte becomes
    // U+FFFD, the token value is masked and the home directory is shortened.
    write_file(path, "a\r\nb\xff\nc token=abc /home/u/x\n");
    EXPECT_EQ(log_tail(path, "/home/u"), (std::vector<std::string>{"a", "b\uFFFD", "c token=<redacted> ~/x"}));
    // With an empty home the path stays as written, while the token is still masked.
    EXPECT_EQ(log_tail(path, ""), (std::vector<std::string>{"a", "b\uFFFD", "c token=<redacted> /home/u/x"}));

    // 262,145 bytes: the window starts one byte in, and its first line is
    // dropped though it is whole there; at 262,144 bytes nothing is dropped.
    const std::string window = "first whole\n" + std::string(kLogWindowBytes - 17, 'k') + "\nend\n";
    ASSERT_EQ(window.size(), kLogWindowBytes);
    const auto filler = std::string(488, 'k') + "\u2026[truncated]";
    write_file(path, "X" + window);
    EXPECT_EQ(log_tail(path, ""), (std::vector<std::string>{filler, "end"}));
    write_file(path, window);
    EXPECT_EQ(log_tail(path, ""), (std::vector<std::string>{"first whole", filler, "end"}));

    // Only the last 50 lines are kept.
    std::string many;
    // The lines are numbered 0 to 59, so keeping 50 must start at 10.
    for (int i = 0; i < 60; ++i) many += std::to_string(i) + "\n";
    write_file(path, many);
    auto lines = log_tail(path, "");
    ASSERT_EQ(lines.size(), kLogLines);
    EXPECT_EQ(lines.front(), "10");
    EXPECT_EQ(lines.back(), "59");

    // A long line: its first 488 characters and the mark, 500 in all; a last
    // line without a line feed counts.
    write_file(path, "first\n" + std::string(600, 'y') + "\nlast");
    lines = log_tail(path, "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(488, 'y') + "\u2026[truncated]");
    EXPECT_EQ(lines[2], "last");
}

TEST(ProblemReports, SystemText) {
    TempDir dir;
    const auto path = dir.path() / "os-release";
    // The value may be in double quotes, single quotes or none. A blank value, a missing key and
    // 32 z's all give the fallback, while 31 z's are still accepted.
    struct Case {
        std::string file;
        std::string text;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=Fedora\n", "Fedora"},
        {"PRETTY_NAME=\"  \"\n", "Linux (version unknown)"},
        {"PRETTY_NAME=\"" + std::string(32, 'z') + "\"\n", "Linux (version unknown)"},
        {"PRETTY_NAME=\"" + std::string(31, 'z') + "\"\n", std::string(31, 'z')},
        {"NAME=x\n", "Linux (version unknown)"},
    };
    for (const auto& c : cases) {
        write_file(path, c.file);
        EXPECT_EQ(system_text(path), c.text) << c.file;
    }
    EXPECT_EQ(system_text(dir.path() / "missing"), "Linux (version unknown)");
}

}  // namespace
}  // namespace lorva::support
