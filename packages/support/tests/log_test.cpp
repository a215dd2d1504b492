/*
 * Tests the log from filter specs to the bytes that reach standard output. Filter and rendering
 * tests call the functions directly or read records back through a `Capture`; the output tests
 * swap descriptor 1 for a pipe or a pseudo-terminal, log, put it back and then read what was
 * printed. The filter and the output are process-wide, so tests that change them reset them at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>

#include "lorva/log.hpp"

namespace lorva::log {
namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
    struct Case {
        const char* spec;
        const char* target;
        Level want;
    };
    const Case cases[] = {
        {"debug", "audio::mic", Level::Debug},
        {"warn,audio=trace", "audio::mic", Level::Trace},
        {"warn,audio=trace", "audiox", Level::Warn},          // prefix only at "::"
        {"audio=debug,audio::mic=error", "audio::mic", Level::Error},  // longest wins
        {"audio=debug,audio::mic=error", "audio::capture", Level::Debug},
        {"ws=off", "ws", Level::Off},
        {" INFO , api = debug ", "api::client", Level::Debug},
        {"api=debug", "history", Level::Info},                // default stays info
    };
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.spec);
        ASSERT_TRUE(filter) << c.spec;
        EXPECT_EQ(filter->level_for(c.target), c.want) << c.spec << " / " << c.target;
    }
}

TEST(LogFilter, UnparsableOrUnsetFallsBackToInfo) {
    // In turn: an unknown level, an unknown level for a target, a missing target, an empty spec
    // and one of blanks only.
    for (const char* bad : {"loud", "api=loud", "=debug", "", "   "})
        EXPECT_EQ(Filter::from_env_value(bad).level_for("x"), Level::Info) << bad;
    EXPECT_EQ(Filter::from_env_value(nullptr).level_for("x"), Level::Info);
}

TEST(LogRecords, FieldsAreNamedAndRendered) {
    // Lowers the filter to trace while it lives, so the record arrives whatever level was set
    // before.
    Capture capture;
    warn("audio::mic", "stream error", {{"error", "device gone"}, {"attempt", 3}, {"fatal", false}, {"ratio", 0.5}});
    auto found = capture.find("stream error", "audio::mic");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, Level::Warn);
    EXPECT_EQ(found[0].field("error"), "device gone");
    EXPECT_EQ(found[0].field("attempt"), "3");
    EXPECT_EQ(render(found[0]), "audio::mic: stream error error=\"device gone\" attempt=3 fatal=false ratio=0.5");
}

TEST(LogRecords, FilterAppliesBeforeObservers) {
    Capture capture;
    // Replaces the trace filter that the capture has just set; its destructor puts back the one
    // from before.
    set_filter(*Filter::parse("warn"));
    info("x", "hidden");
    error("x", "shown");
    EXPECT_TRUE(capture.find("hidden").empty());
    EXPECT_EQ(capture.find("shown").size(), 1u);
}

TEST(LogEscapes, ControlCharactersInTextFieldsBecomeEscapes) {
    // Each pair holds the raw value and its rendered form with the quotes around it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"two\nlines", R"("two\nlines")"},
        {"carriage\rreturn", R"("carriage\rreturn")"},
        {"tab\there", R"("tab\there")"},
        {"\x1b[2Kred", R"("\u001b[2Kred")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"bell\a back\b ff\f vt\v", R"("bell\u0007 back\u0008 ff\u000c vt\u000b")"},
        {"\x1f\x7f", R"("\u001f\u007f")"},
        {"csi \xc2\x9b" "31m", R"("csi \u009b31m")"},  // C1 control as UTF-8
        {"nel\xc2\x85", R"("nel\u0085")"},
        {"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x82\xac", "\"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x82\xac\""},  // printable UTF-8 stays
        {"lone \xc2", "\"lone \xc2\""},
        {"bad \xff\xfe utf-8", "\"bad \xff\xfe utf-8\""},
        {"space ~ printable", R"("space ~ printable")"},
    };
    for (const auto& [value, rendered] : cases) {
        const Record record{Level::Warn, "ws", "server error", {{"message", value}}};
        EXPECT_EQ(render(record), "ws: server error message=" + rendered) << rendered;
    }
}

TEST(LogEscapes, NumbersAndFlagsAreNotQuoted) {
    const Record record{Level::Info, "t", "m", {{"n", -3}, {"ok", true}, {"r", 0.25}}};
    EXPECT_EQ(render(record), "t: m n=-3 ok=true r=0.25");
}

TEST(LogEscapes, AForgedLineNeverReachesStandardOutput) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Text still in the buffer belongs to the old output and must leave before the descriptor
    // changes.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // Without colour the logger adds no escape sequences of its own, so an ESC byte in the output
    // could only come from the field.
    init(Config{.no_color = "1"});
    error("ws", "server error", {{"message", "denied\r\x1b[2K2026-01-01T00:00:00Z INFO  api: signed in\n"}});
    // Before the descriptor is put back, or buffered text would miss the pipe.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    // The read gives 0 at the end only because both write ends, descriptor 1 and the pipe's own,
    // are closed by now. The output is read after it was written, so it must fit in the pipe's
    // buffer.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // Back to the info filter and a logger with colour allowed.
    init(Config{});

    ASSERT_NE(out.find("ws: server error"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    // The first line break is also the last character, so the record's own ending is the only one.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_NE(out.find(R"(message="denied\r\u001b[2K2026-01-01T00:00:00Z INFO  api: signed in\n")"), std::string::npos)
        << out;
}

// Runs `body` with standard output on a pseudo-terminal, so that output
// behaves as in a terminal, and returns what it printed.
std::string on_terminal(const std::function<void()>& body) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    // The body must create its logger itself: the colour sink checks for a terminal when it is
    // built, not at each write.
    body();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(terminal);
    std::string out;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    // Ends after 200 ms without data, so a quiet terminal cannot hang the test.
    while (::poll(&p, 1, 200) > 0) {
        auto n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once drained: no terminal side is left
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    return out;
}

// Null unsets the variable, which differs from setting it to an empty text.
void set_env(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

TEST(LogInit, ReadsLevelAndColourSettingsFromTheEnvironment) {
    // A terminal that supports colours, so that only NO_COLOR turns them off.
    ::setenv("COLORTERM", "truecolor", 1);
    struct Case {
        const char* lorva_log;
        const char* no_color;
        // The lowest level that must pass; the one just below it must not.
        Level lowest_enabled;
        bool colour;
    };
    const Case cases[] = {
        {nullptr, nullptr, Level::Info, true},
        {"warn", nullptr, Level::Warn, true},
        {"loud", "1", Level::Info, false},       // unparsable: info
        {"debug", "", Level::Debug, true},       // an empty NO_COLOR does not count
        {"error", "yes", Level::Error, false},
    };
    for (const auto& c : cases) {
        set_env("LORVA_LOG", c.lorva_log);
        set_env("NO_COLOR", c.no_color);
        // The `init` runs inside, while standard output is the pseudo-terminal. The record is an
        // error, so it passes the filter in each case.
        auto printed = on_terminal([] {
            init(Config::from_env());
            error("audio::mic", "device gone");
        });
        const auto label = std::string("LORVA_LOG=") + (c.lorva_log ? c.lorva_log : "(unset)") +
                           " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)");
        EXPECT_NE(printed.find("audio::mic: device gone"), std::string::npos) << label << ": " << printed;
        // Colour shows as escape sequences, so an ESC byte must be there exactly when colour is
        // expected.
        EXPECT_EQ(printed.find('\x1b') != std::string::npos, c.colour) << label << ": " << printed;
        EXPECT_TRUE(enabled(c.lowest_enabled, "audio::mic")) << label;
        // Trace has no level below it to check. For Warn, one less is Info, which must be off.
        if (c.lowest_enabled != Level::Trace) {
            EXPECT_FALSE(enabled(static_cast<Level>(static_cast<int>(c.lowest_enabled) - 1), "audio::mic")) << label;
        }
    }
    // Later tests in the same process would otherwise start with the last case's error filter and
    // plain output.
    set_env("LORVA_LOG", nullptr);
    set_env("NO_COLOR", nullptr);
    init(Config::from_env());
}

}  // namespace
}  // namespace lorva::log
