// The engine-event bridge on the headless shell: what the windows get for
// each engine event, what the history keeps of a meeting, the meeting's
// counters and once-only usage events, quota, errors and latency.
#include "lorva/lib/bridge.hpp"

#include <gtest/gtest.h>

#include "lorva/lib/emit.hpp"
#include "session_env.hpp"

namespace lorva::lib {
namespace {

using nlohmann::ordered_json;
using testing::SessionRun;
using testing::usage_event_names;

class EventBridge : public testing::ServiceSuite {
protected:
    // A meeting in progress, its row in the history when `recorded`.
    static void put_meeting(AppState& state, const std::string& id, bool recorded) {
        // With `recorded` false the meeting is active but has no row. A failing ASSERT here
        // returns from this helper only; the test that called it carries on.
        if (recorded) {
            ASSERT_TRUE(state.history->start_meeting(id, "", "de", ""));
        }
        state.meeting.set(ActiveMeeting{.id = id,
                                        .source_lang = "auto",
                                        .target_lang = "de",
                                        .started = std::chrono::steady_clock::now(),
                                        .recorded = recorded});
    }
    // Needs a meeting in progress, since the optional is not checked. The result is a copy, so
    // call it again after sending more events.
    static ActiveMeeting meeting(AppState& state) { return *state.meeting.get(); }
    // Hands the event straight to the bridge, with no engine involved, so a test decides the exact
    // order of arrival.
    static void send(AppState& state, Event event) { state.bridge->on_event(std::move(event)); }

    // Channel 1 shows up as "speaker" and channel 2 as "mic".
    static v1::Transcript transcript(std::string id, std::string text, bool final, int32_t channel = 1) {
        return {.utterance_id = std::move(id), .channel = channel, .text = std::move(text), .lang = "en",
                .is_final = final, .t_start = 100, .t_end = 900, .speaker = "S1"};
    }
};

TEST_F(EventBridge, TranscriptsAndTranslationsKeepTheirOrderInTheHistory) {
    SessionRun run(*service);
    auto& state = run->state();
    put_meeting(state, "m1", true);

    send(state, transcript("u1", "hel", false));
    // The translation overtakes its own transcript here. It has to open the history entry for u2
    // by itself, and the transcript sent later must fill that same entry.
    send(state, v1::Translation{.utterance_id = "u2", .text = "Zwei", .is_final = true});
    send(state, transcript("u1", "hello", true));
    send(state, transcript("u2", "two", true, 2));
    send(state, transcript("u3", "gone", true));
    // An empty final text takes back what u3 had stored, which leaves two rows. The meeting's
    // count is not lowered: the 3 expected below matches "hello", "two" and "gone".
    send(state, transcript("u3", "", true));
    // An empty final text for an utterance never seen before must not create a row.
    send(state, transcript("u4", "", true));

    auto record = state.history->get("m1");
    ASSERT_TRUE(record && *record);
    const auto& rows = (*record)->utterances;
    ASSERT_EQ(rows.size(), 2u);
    // The translation came first, so its utterance keeps the first place.
    EXPECT_EQ(rows[0].original, "two");
    EXPECT_EQ(rows[0].translation, "Zwei");
    EXPECT_EQ(rows[0].channel, "mic");
    EXPECT_EQ(rows[0].speaker, "S1");
    EXPECT_EQ(rows[1].original, "hello");
    EXPECT_EQ(rows[1].channel, "speaker");
    EXPECT_EQ(rows[1].t_start_ms, 100);
    // The partial and the withdrawn one do not count.
    EXPECT_EQ(meeting(state).utterances, 3u);
    EXPECT_TRUE(meeting(state).first_transcript_sent);

    // The windows get all six transcripts, including the partial and the empty ones, so that they
    // can update or remove a line. Index 2 is "two", the one from the microphone.
    auto shown = run.payloads("transcript");
    ASSERT_EQ(shown.size(), 6u);
    // Comparing the dumped text fixes key names and key order. The start and end times go to the
    // history but not to the windows.
    EXPECT_EQ(shown[0].dump(),
              R"({"utteranceId":"u1","channel":"speaker","text":"hel","lang":"en","isFinal":false,"speaker":"S1"})");
    EXPECT_EQ(shown[2]["channel"], "mic");
    EXPECT_EQ(run.payloads("translation")[0].dump(), R"({"utteranceId":"u2","text":"Zwei","isFinal":true})");

    // Quitting sends what is left of the usage events, so it comes before reading them. Several
    // transcripts were sent, but first_transcript may appear once.
    run->quit();
    auto names = usage_event_names(*service);
    EXPECT_EQ(std::ranges::count(names, "first_transcript"), 1);
}

TEST_F(EventBridge, SuggestionChunksAreStoredOnceJoined) {
    SessionRun run(*service);
    auto& state = run->state();
    put_meeting(state, "m1", true);
    send(state, transcript("u1", "hello", true));

    // Chunks are gathered by suggestion id until one arrives with done set. s2 is pushed between
    // the chunks of s1 to show that the two texts do not mix.
    send(state, v1::Suggestion{.id = "s1", .utterance_id = "u1", .chunk_target = "Say ", .chunk_native = "Sag "});
    send(state, v1::Suggestion{.id = "s2", .utterance_id = "nowhere", .chunk_target = "Other", .done = true});
    // The later chunks of s1 name no utterance; the link given by its first chunk has to last.
    send(state, v1::Suggestion{.id = "s1", .chunk_target = "yes", .chunk_native = "ja"});
    send(state, v1::Suggestion{.id = "s1", .chunk_target = ".", .chunk_native = ".", .done = true});

    auto record = state.history->get("m1");
    ASSERT_TRUE(record && *record);
    const auto& suggestions = (*record)->suggestions;
    // Rows are written on completion, so s2, finished first, comes first although s1 began
    // earlier. Its utterance is unknown to the history, and the row is kept without a link.
    ASSERT_EQ(suggestions.size(), 2u);
    EXPECT_EQ(suggestions[0].utterance_id, std::nullopt);
    // "Say ", "yes" and "." are joined as they came, with no blanks added.
    EXPECT_EQ(suggestions[1].text_target, "Say yes.");
    EXPECT_EQ(suggestions[1].text_native, "Sag ja.");
    // The stored link is the history's own row id and not the engine's "u1".
    EXPECT_EQ(suggestions[1].utterance_id, (*record)->utterances[0].id);
    EXPECT_EQ(meeting(state).suggestions_shown, 2u);
    // Nothing may stay behind in the gathering area once both suggestions are done.
    EXPECT_EQ(state.history->pending_count(), 0u);

    // The windows receive the four chunks unjoined, and a missing utterance id reaches them as
    // null.
    auto shown = run.payloads("suggestion");
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].dump(), R"({"id":"s1","utteranceId":"u1","chunkTarget":"Say ","chunkNative":"Sag ","done":false})");
    EXPECT_EQ(shown[2]["utteranceId"], nullptr);
}

TEST_F(EventBridge, RecordingSwitchedOnLaterCreatesTheRowAtTheFirstWrite) {
    SessionRun run(*service);
    auto& state = run->state();
    put_meeting(state, "late", false);
    state.settings.with([](settings::Settings& s) { s.features.recording = false; });
    // With the switch off the utterance is counted but not stored, and it is not added afterwards
    // either: the meeting ends with a count of 2 and one row.
    send(state, transcript("u1", "not kept", true));
    EXPECT_FALSE(meeting(state).recorded);
    state.settings.with([](settings::Settings& s) { s.features.recording = true; });
    // This first write creates the row that put_meeting left out and marks the meeting as
    // recorded.
    send(state, transcript("u2", "kept", true));
    EXPECT_TRUE(meeting(state).recorded);
    auto record = state.history->get("late");
    ASSERT_TRUE(record && *record);
    ASSERT_EQ((*record)->utterances.size(), 1u);
    EXPECT_EQ((*record)->utterances[0].original, "kept");
    EXPECT_EQ(meeting(state).utterances, 2u);
}

TEST_F(EventBridge, QuotaSequences) {
    // `usage` lists the quota events expected over the whole meeting, `over` the flag sent to the
    // windows for each message.
    struct Case {
        std::vector<v1::Quota> quotas;
        std::vector<std::string> usage;
        std::vector<bool> over;
    };
    // In the first row two warnings and two empty quotas give one usage event of each kind. Zero
    // minutes counts as exceeded even with the warn flag set, so the second row has no
    // quota_warning. In the third, -3 is over and 7 is not: the flag follows each message and can
    // go back to false.
    const Case cases[] = {
        {{{5, true}, {5, true}, {0, false}, {0, false}}, {"quota_warning", "quota_exceeded"}, {false, false, true, true}},
        {{{0, true}}, {"quota_exceeded"}, {true}},
        {{{-3, false}, {7, false}}, {"quota_exceeded"}, {true, false}},
    };
    for (const auto& c : cases) {
        service->reset();
        // The run is ended inside the loop, so each row needs its own, along with a reset service
        // to read the usage names from.
        SessionRun run(*service);
        auto& state = run->state();
        put_meeting(state, "q", false);
        for (const auto& quota : c.quotas) send(state, quota);
        std::vector<bool> over;
        for (const auto& payload : run.payloads("quota")) over.push_back(payload["over"]);
        EXPECT_EQ(over, c.over);
        // The minutes are passed on unchanged, so -3 is shown as -3 and not as 0.
        EXPECT_EQ(run.payloads("quota")[0].dump(),
                  ordered_json({{"minutesLeft", c.quotas[0].minutes_left},
                                {"warn", c.quotas[0].warn},
                                {"over", c.over[0]}})
                      .dump());
        run->quit();
        std::vector<std::string> usage;
        // Other usage events may be sent during the run, so only the quota names are compared, in
        // their order.
        for (const auto& name : usage_event_names(*service))
            if (name.starts_with("quota")) usage.push_back(name);
        EXPECT_EQ(usage, c.usage);
        if (c.usage[0] == "quota_warning") {
            EXPECT_EQ(testing::usage_event(*service, "quota_warning")["properties"]["minutes_left"], 5);
        }
    }
}

TEST_F(EventBridge, FatalAndRetryableErrors) {
    // `state` is the text expected in a state event ahead of the error; nothing means that the
    // error event comes alone.
    struct Case {
        std::string code;
        bool retryable;
        std::optional<std::string> state;
    };
    // Two things are needed for an error to end the session in the windows: a code such as
    // meeting_ended and retryable being false. The first two rows differ in the flag alone, and
    // stt_failed shows that the flag without such a code is not enough.
    const Case cases[] = {
        {"meeting_ended", true, std::nullopt},
        {"meeting_ended", false, "error:meeting_ended"},
        {"session_unauthorized", false, "error:session_unauthorized"},
        {"stt_failed", false, std::nullopt},
        {"audio_lost", true, std::nullopt},
    };
    SessionRun run(*service);
    auto& state = run->state();
    for (const auto& c : cases) {
        // One run serves all rows, so the events of the previous row are cleared first.
        run->shell().clear_events();
        send(state, v1::Error{.code = c.code, .retryable = c.retryable, .message = "it broke"});
        run->shell().flush();
        auto events = run->shell().events();
        ASSERT_FALSE(events.empty());
        if (c.state) {
            ASSERT_EQ(events.size(), 2u) << c.code;
            // The state has to arrive before the error that explains it.
            EXPECT_EQ(events[0].event, "state");
            EXPECT_EQ(events[0].payload["state"], *c.state);
        } else {
            EXPECT_EQ(events.size(), 1u) << c.code;
        }
        EXPECT_EQ(events.back().event, "error");
        EXPECT_EQ(events.back().payload.dump(),
                  ordered_json({{"code", c.code}, {"message", "it broke"}, {"retryable", c.retryable}}).dump());
    }
    // The stored engine state is left as it was.
    EXPECT_EQ(state.session_state.get(), SessionState::Idle);
}

TEST_F(EventBridge, ElevenErrorsKeepTheTenNewest) {
    SessionRun run(*service);
    auto& state = run->state();
    // Ten codes fill the list; the eleventh error pushes out code_0, so code_1 becomes the oldest.
    for (int i = 0; i < 10; ++i) send(state, v1::Error{.code = "code_" + std::to_string(i), .retryable = true});
    send(state, v1::Error{.code = "Not A Token!", .retryable = true});
    auto ring = state.recent_errors.get();
    ASSERT_EQ(ring.size(), 10u);
    EXPECT_EQ(ring.front().code, "code_1");
    // The list keeps "unknown" in place of a code that is not shaped like a token, while the
    // windows still get the code as sent.
    EXPECT_EQ(ring.back().code, "unknown");
    EXPECT_EQ(run.payloads("error").back()["code"], "Not A Token!");
}

TEST_F(EventBridge, LatencyTakesOnDeviceTimesInTurn) {
    SessionRun run(*service);
    auto& state = run->state();
    // The on-device times wait in a queue, and a latency message with stt_ms 0 takes the oldest.
    // 812.5 rounds to 813 and with 40 for translation gives 853; the next message takes 300.2 as
    // 300; the third finds the queue empty and shows 0.
    send(state, event::LocalTranscribed{.text = "a", .elapsed_ms = 812.5});
    send(state, event::LocalTranscribed{.text = "b", .elapsed_ms = 300.2});
    const v1::Latency on_device{.stt_ms = 0, .translate_ms = 40, .suggest_ttft_ms = 7};
    send(state, on_device);
    send(state, on_device);
    send(state, on_device);
    // A time measured by the service is used as it is: 120 + 30 = 150. The suggestion time is
    // reported but is not part of the total.
    send(state, v1::Latency{.stt_ms = 120, .translate_ms = 30, .suggest_ttft_ms = 9});
    auto shown = run.payloads("latency");
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].dump(), R"({"totalMs":853,"sttMs":813,"translateMs":40,"suggestMs":7})");
    EXPECT_EQ(shown[1]["sttMs"], 300);
    EXPECT_EQ(shown[2]["sttMs"], 0);
    EXPECT_EQ(shown[3]["totalMs"], 150);
}

TEST_F(EventBridge, StatesLevelsAndThePausedText) {
    SessionRun run(*service);
    auto& state = run->state();
    send(state, event::State{SessionState::Connecting});
    send(state, event::State{SessionState::Live});
    // Pausing turns the engine's Live into "paused" instead of "listening". It does not hide
    // Reconnecting, and the stored state stays the engine's own.
    state.paused.set(true);
    send(state, event::State{SessionState::Live});
    send(state, event::State{SessionState::Reconnecting});
    EXPECT_EQ(run.states(), (std::vector<std::string>{"connecting", "listening", "paused", "reconnecting"}));
    EXPECT_EQ(state.session_state.get(), SessionState::Reconnecting);

    // An event carries the level of one channel, but the payload has both, so the last level of
    // the other is remembered: mic is still 0.25 in the second payload.
    send(state, event::Level{.level = 0.25f, .channel = Channel::Mic});
    send(state, event::Level{.level = 0.5f, .channel = Channel::Speaker});
    auto levels = run.payloads("levels");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].dump(), R"({"speaker":0.0,"mic":0.25})");
    EXPECT_EQ(levels[1].dump(), R"({"speaker":0.5,"mic":0.25})");
    // Closed segments tell the windows nothing.
    run->shell().flush();
    // Events are delivered with a delay, so the shell is flushed before each count; otherwise a
    // late one could be missed or blamed on the closed segment.
    const auto before = run->shell().events().size();
    send(state, event::SegmentClosed{});
    run->shell().flush();
    EXPECT_EQ(run->shell().events().size(), before);
}

}  // namespace
}  // namespace lorva::lib
