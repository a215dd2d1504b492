// One meeting from the first command to the summary, on the headless shell
// against the test service and the sound server: spoken words go into the
// default output and then into a test microphone, the service hears both
// channels and answers with a script, the windows and "history.db" get what
// it said, and the stop brings the summary and the meeting's end.
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lorva/pulse/pulse_env.hpp"
#include "session_env.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using lorva_ref::v1::ServerMessage;
using nlohmann::ordered_json;
using test_service::StreamScript;
namespace step = test_service::step;
namespace pulse = lorva::pulse::testing;

class MeetingEndToEnd : public testing::SoundServiceSuite {
protected:
    // Spoken words as a WAV file in `dir`.
    static std::string speech(const std::filesystem::path& dir, const std::string& name, const std::string& words) {
        // With -w the words are written to the file instead of being played. The check is an
        // EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
        const auto path = (dir / (name + ".wav")).string();
        EXPECT_TRUE(pulse::run({"espeak-ng", "-w", path, words}).ok) << "espeak-ng";
        return path;
    }

    // The channels (1 speaker, 2 mic) of the audio frames the service heard.
    static std::set<int> heard_channels() {
        // As a set, many frames of one channel count once, so a size of 2 means both channels were
        // heard. Before the client has connected the result is empty, which lets the test poll
        // this from the start.
        std::set<int> channels;
        const auto connections = service->stream_connections();
        if (connections.empty()) return channels;
        for (const auto& m : connections[0].messages)
            if (m.has_audio()) channels.insert(m.audio().channel());
        return channels;
    }

};

// Nine messages in the order they are sent: a transcript and its translation for each channel,
// three suggestion chunks, the quota and the latency. The texts are fixed and do not depend on the
// words played. Latency stays last because the test waits for it as the sign that the script has
// run through.
std::vector<ServerMessage> scripted_answers() {
    // The vector has its final size from the start, so the pointers taken from its elements below
    // stay valid.
    std::vector<ServerMessage> out(9);
    auto* t1 = out[0].mutable_transcript();
    t1->set_utterance_id("u1");
    t1->set_channel(1);
    t1->set_text("good morning everyone");
    t1->set_lang("en");
    t1->set_is_final(true);
    t1->set_t_start(100);
    t1->set_t_end(1500);
    t1->set_speaker("S1");
    auto* tr1 = out[1].mutable_translation();
    tr1->set_utterance_id("u1");
    tr1->set_text("guten Morgen allerseits");
    tr1->set_is_final(true);
    auto* t2 = out[2].mutable_transcript();
    t2->set_utterance_id("u2");
    t2->set_channel(2);
    t2->set_text("hello from the microphone");
    t2->set_lang("en");
    t2->set_is_final(true);
    t2->set_t_start(2000);
    t2->set_t_end(3200);
    t2->set_speaker("me");
    auto* tr2 = out[3].mutable_translation();
    tr2->set_utterance_id("u2");
    tr2->set_text("hallo vom Mikrofon");
    tr2->set_is_final(true);
    // Each pair holds the target and the native text of one chunk. The chunks are joined as they
    // are, so the trailing spaces count: "Ask " + "about " + "the plan." gives the "Ask about the
    // plan." expected in the history.
    const char* chunks[][2] = {{"Ask ", "Frag "}, {"about ", "nach "}, {"the plan.", "dem Plan."}};
    for (int i = 0; i < 3; ++i) {
        auto* s = out[4 + i].mutable_suggestion();
        s->set_id("s1");
        // Only the first chunk names the utterance, and the stored suggestion must still be linked
        // to it after the later chunks.
        if (i == 0) s->set_utterance_id("u1");
        s->set_chunk_target(chunks[i][0]);
        s->set_chunk_native(chunks[i][1]);
        s->set_done(i == 2);
    }
    out[7].mutable_quota()->set_minutes_left(5);
    out[7].mutable_quota()->set_warn(true);
    auto* latency = out[8].mutable_latency();
    latency->set_utterance_id("u1");
    latency->set_stt_ms(210);
    latency->set_translate_ms(90);
    latency->set_suggest_ttft_ms(400);
    return out;
}

TEST_F(MeetingEndToEnd, SpeechInAnswersOutHistoryAndSummary) {
    ASSERT_TRUE(ready());
    // start_session is given no device, so the test microphone has to be the default before the
    // session begins.
    pulse::TestMic mic("lorva_test_e2e_mic");
    ASSERT_TRUE(mic.loaded());
    ASSERT_TRUE(mic.make_default());
    // This folder holds both WAV files and has to outlive the two paplay calls.
    test_support::TempDir words;
    const auto speaker_words = speech(words.path(), "speaker", "good morning everyone, let us look at the plan");
    const auto mic_words = speech(words.path(), "mic", "hello from the microphone, I can hear you");

    // After the hello and the feature switches (the meeting is stored by
    // then), the answers; then the connection stays open.
    StreamScript script{.steps = {step::wait_messages(2)}};
    for (const auto& answer : scripted_answers()) script.steps.push_back(step::send(answer));
    // The script has to be in place before start_session opens the stream.
    service->script_stream({script});

    testing::SessionRun run(*service);
    auto& state = run->state();
    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}, {"sourceLang", "en"}}));

    // paplay returns once the file has been played, so the two recordings follow one another. The
    // first goes to the default sink, for channel 1; the second goes into the microphone's own
    // "_in" sink, for channel 2.
    ASSERT_TRUE(pulse::run({"paplay", "-d", pulse::kDefaultSink, speaker_words}).ok);
    ASSERT_TRUE(pulse::run({"paplay", "-d", mic.name() + "_in", mic_words}).ok);
    // Waits at most 250 × 20 ms, about 5 seconds, and stops as soon as both channels are there.
    // After a timeout the comparison below shows which one is missing.
    for (int polls = 0; polls < 250 && heard_channels().size() < 2; ++polls) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(heard_channels(), (std::set<int>{1, 2}));

    auto& shell = run->shell();
    ASSERT_EQ(shell.wait_events("latency", 1).size(), 1u);
    // The id is taken while the meeting is still running, before the stop ends it.
    const auto meeting_id = state.meeting.get()->id;
    ASSERT_TRUE(run->call("stop_session"));
    // The summary arrives as an event of its own, and the checks of the stored record below rely
    // on it having come.
    ASSERT_EQ(shell.wait_events("summary", 1).size(), 1u);

    // The windows got the answers in the order they were sent.
    const std::set<std::string> answers{"transcript", "translation", "suggestion", "quota", "latency", "summary"};
    // Other events, such as the state changes, fall in between and are left out, so only the order
    // of the answers is compared.
    std::vector<std::string> order;
    for (const auto& e : shell.events())
        if (answers.contains(e.event)) order.push_back(e.event);
    EXPECT_EQ(order, (std::vector<std::string>{"transcript", "translation", "transcript", "translation", "suggestion",
                                               "suggestion", "suggestion", "quota", "latency", "summary"}));
    auto transcripts = run.payloads("transcript");
    // Comparing the dumped text also fixes the order of the keys. Channel 2 has become "mic", and
    // the start and end times the service sent are not passed to the windows.
    EXPECT_EQ(transcripts[1].dump(),
              R"({"utteranceId":"u2","channel":"mic","text":"hello from the microphone","lang":"en","isFinal":true,"speaker":"me"})");
    EXPECT_EQ(run.payloads("quota")[0].dump(), R"({"minutesLeft":5,"warn":true,"over":false})");
    // The total is 210 + 90 = 300; the 400 ms of the suggestion are reported but not added.
    EXPECT_EQ(run.payloads("latency")[0].dump(), R"({"totalMs":300,"sttMs":210,"translateMs":90,"suggestMs":400})");
    auto states = run.states();
    // More states may lie between "listening" and "stopped", so only the first two and the last
    // are fixed.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "connecting");
    EXPECT_EQ(states[1], "listening");
    EXPECT_EQ(states.back(), "stopped");
    EXPECT_EQ(run.payloads("summary")[0]["meetingId"], meeting_id);
    EXPECT_FALSE(run.payloads("summary")[0]["summary"].get<std::string>().empty());

    // What "history.db" keeps.
    auto record = state.history->get(meeting_id);
    // Two things are checked: that the read worked and that it found the meeting.
    ASSERT_TRUE(record && *record);
    const auto& rows = (*record)->utterances;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].original, "good morning everyone");
    EXPECT_EQ(rows[0].translation, "guten Morgen allerseits");
    EXPECT_EQ(rows[0].channel, "speaker");
    EXPECT_EQ(rows[1].original, "hello from the microphone");
    EXPECT_EQ(rows[1].translation, "hallo vom Mikrofon");
    EXPECT_EQ(rows[1].channel, "mic");
    ASSERT_EQ((*record)->suggestions.size(), 1u);
    EXPECT_EQ((*record)->suggestions[0].text_target, "Ask about the plan.");
    EXPECT_EQ((*record)->suggestions[0].text_native, "Frag nach dem Plan.");
    // The link leads to the row of "u1", the utterance that the first chunk named.
    EXPECT_EQ((*record)->suggestions[0].utterance_id, rows[0].id);
    EXPECT_TRUE((*record)->brief.ended_at.has_value());
    EXPECT_EQ((*record)->brief.summary, run.payloads("summary")[0]["summary"]);
    EXPECT_TRUE(std::filesystem::exists(*state.data_dir / "history.db"));

    // The session opened with the hello for this meeting.
    const auto connections = service->stream_connections();
    ASSERT_FALSE(connections.empty());
    ASSERT_TRUE(connections[0].messages[0].has_hello());
    EXPECT_EQ(connections[0].messages[0].hello().meeting_id(), meeting_id);
    EXPECT_EQ(connections[0].messages[0].hello().langs().target(), "de");

    // The service got the transcript with the end request.
    auto meetings = service->meetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["ended"], true);
    EXPECT_EQ(meetings[0]["ended_with"]["transcript"].size(), 2u);
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(meetings[0]["ended_with"]["duration_sec"].is_number_unsigned());
}

}  // namespace
}  // namespace lorva::lib
