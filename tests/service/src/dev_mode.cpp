/*
 * Turns each encoded client message into canned server messages, which wait in outgoing_ until the
 * caller drains them with take_outgoing(). Audio frames are only counted, per channel: growing
 * counts give partial transcripts, and a full run or a segment end goes to utterance(), which
 * queues the final answers. The counter utterances_ is shared by all channels and by manual
 * suggestions; it both picks the phrase and numbers the ids.
 */
#include "dev_mode.hpp"

#include "lorva_ref.pb.h"

namespace lorva::test_service {

namespace v1 = lorva_ref::v1;

namespace {

constexpr const char* kPhrases[] = {
    "Thanks for joining, shall we start with the quarterly numbers?",
    "I think the timeline works if we move the launch by a week.",
    "Could you share the draft before Friday?",
    "We still need a decision on the budget for the pilot.",
    "That sounds good to me, let's write it down as an action item.",
};
constexpr std::uint64_t kFramesPerUtterance = 150;  // 3 s of 20 ms frames
// With 150 frames to an utterance, this gives partials at frames 50 and 100.
constexpr std::uint64_t kFramesPerPartial = 50;

std::string encode(const v1::ServerMessage& message) {
    std::string out;
    message.SerializeToString(&out);
    return out;
}

}  // namespace

void DevStream::on_client_message(const std::string& bytes) {
    v1::ClientMessage message;
    // Bytes that do not parse as a ClientMessage are dropped without an answer.
    if (!message.ParseFromString(bytes)) return;
    if (message.has_hello()) {
        if (!message.hello().langs().target().empty()) target_ = message.hello().langs().target();
        // A repeated hello can still change the target language, but the ready and quota messages
        // are queued once per stream.
        if (!said_ready_) {
            v1::ServerMessage ready;
            ready.mutable_session_ready()->set_continuous_audio(false);
            outgoing_.push_back(encode(ready));
            v1::ServerMessage quota;
            quota.mutable_quota()->set_minutes_left(38);
            outgoing_.push_back(encode(quota));
            said_ready_ = true;
        }
    } else if (message.has_control()) {
        const auto& control = message.control();
        // The new language applies from the next translation on; an empty one keeps the current
        // setting.
        if (control.has_langs() && !control.langs().target().empty()) target_ = control.langs().target();
        if (control.has_request_suggestion() || control.has_regenerate()) {
            // Manual suggestions draw from the same counter as transcripts: with utterances_ at 2
            // this one is s-manual-3, and the next final transcript is u-4.
            std::string id = "s-manual-" + std::to_string(++utterances_);
            const char* pieces[] = {"Maybe ask ", "about the next steps ", "and who owns them."};
            // One suggestion goes out as three messages under the same id, and only the third sets
            // done.
            for (int i = 0; i < 3; ++i) {
                v1::ServerMessage m;
                auto* s = m.mutable_suggestion();
                s->set_id(id);
                s->set_chunk_target(pieces[i]);
                s->set_chunk_native(pieces[i]);
                s->set_done(i == 2);
                outgoing_.push_back(encode(m));
            }
        }
    } else if (message.has_audio()) {
        const auto& frame = message.audio();
        int channel = frame.channel();
        // The map creates a zero count for a channel it has not met, so channels need no setup.
        auto& count = frames_[channel];
        // A zero count means the first frame of a run, either the channel's first or the one after
        // utterance() reset it; its time becomes the start of the run.
        if (count == 0) first_t_ms_[channel] = frame.t_ms();
        ++count;
        // Frame 150 is a multiple of 50 too, but it is left to utterance(), which sends the full
        // text as final.
        if (count % kFramesPerPartial == 0 && count < kFramesPerUtterance) {
            v1::ServerMessage m;
            auto* t = m.mutable_transcript();
            std::string phrase = kPhrases[utterances_ % std::size(kPhrases)];
            // utterance() increments the counter before it builds its id, so the + 1 gives
            // partials the id their final will carry, provided nothing else advances the counter
            // in between.
            t->set_utterance_id("u-" + std::to_string(utterances_ + 1));
            t->set_channel(channel);
            // Shows the share of the phrase that matches the frames so far. The product comes
            // before the integer division, which would otherwise give 0: a phrase of 40 characters
            // shows 13 at frame 50 and 26 at frame 100.
            t->set_text(phrase.substr(0, phrase.size() * count / kFramesPerUtterance));
            t->set_lang("en");
            t->set_t_start(first_t_ms_[channel]);
            t->set_t_end(frame.t_ms() + 20);
            t->set_speaker(channel == 1 ? "Speaker 1" : "You");
            outgoing_.push_back(encode(m));
        }
        if (count >= kFramesPerUtterance) utterance(channel, first_t_ms_[channel], frame.t_ms() + 20);
    } else if (message.has_segment_end()) {
        const auto& end = message.segment_end();
        // A segment end with no frames since the last utterance is ignored, for instance one that
        // follows right after frame 150 has closed the run. Otherwise the client's own times are
        // used rather than the recorded start.
        if (frames_[end.channel()] > 0) utterance(end.channel(), end.t_start(), end.t_end());
    } else if (message.has_local_transcript()) {
        const auto& local = message.local_transcript();
        // The client has done the recognition here, so its text is echoed as final. The frame
        // counts stay as they are, and neither suggestions nor latency follow.
        ++utterances_;
        std::string id = "u-" + std::to_string(utterances_);
        v1::ServerMessage m;
        auto* t = m.mutable_transcript();
        t->set_utterance_id(id);
        t->set_channel(local.channel());
        t->set_text(local.text());
        t->set_lang("en");
        t->set_is_final(true);
        t->set_t_start(local.t_start());
        t->set_t_end(local.t_end());
        outgoing_.push_back(encode(m));
        v1::ServerMessage tr;
        tr.mutable_translation()->set_utterance_id(id);
        // The translation is the source text behind a language tag, so "Hello" with target "de"
        // becomes "[de] Hello".
        tr.mutable_translation()->set_text("[" + target_ + "] " + local.text());
        tr.mutable_translation()->set_is_final(true);
        outgoing_.push_back(encode(tr));
    }
}

// Closes a run on one channel. The phrase is picked before the counter moves, so that it matches
// the partials already sent, and the zeroed count makes the next frame start a new run. The
// answers are queued in a fixed order: transcript, translation, suggestions for channel 1, then
// latency.
void DevStream::utterance(int channel, std::uint64_t t_start, std::uint64_t t_end) {
    std::string phrase = kPhrases[utterances_ % std::size(kPhrases)];
    ++utterances_;
    frames_[channel] = 0;
    std::string id = "u-" + std::to_string(utterances_);

    v1::ServerMessage m;
    auto* t = m.mutable_transcript();
    t->set_utterance_id(id);
    t->set_channel(channel);
    t->set_text(phrase);
    t->set_lang("en");
    t->set_is_final(true);
    t->set_t_start(t_start);
    t->set_t_end(t_end);
    t->set_speaker(channel == 1 ? "Speaker 1" : "You");
    outgoing_.push_back(encode(m));

    v1::ServerMessage tr;
    tr.mutable_translation()->set_utterance_id(id);
    tr.mutable_translation()->set_text("[" + target_ + "] " + phrase);
    tr.mutable_translation()->set_is_final(true);
    outgoing_.push_back(encode(tr));

    if (channel == 1) {  // suggestions answer the other side only
        const char* pieces[] = {"You could say: ", "that works for us, ", "let's confirm by email."};
        for (int i = 0; i < 3; ++i) {
            v1::ServerMessage s;
            auto* sg = s.mutable_suggestion();
            sg->set_id("s-" + std::to_string(utterances_));
            sg->set_utterance_id(id);
            sg->set_chunk_target(pieces[i]);
            sg->set_chunk_native(pieces[i]);
            sg->set_done(i == 2);
            outgoing_.push_back(encode(s));
        }
    }
    v1::ServerMessage latency;
    auto* l = latency.mutable_latency();
    l->set_utterance_id(id);
    l->set_vad_ms(20);
    l->set_network_ms(35);
    l->set_stt_ms(180);
    l->set_translate_ms(90);
    l->set_suggest_ttft_ms(240);
    outgoing_.push_back(encode(latency));
}

// The exchange leaves an empty queue behind, so each message is handed out once.
std::vector<std::string> DevStream::take_outgoing() { return std::exchange(outgoing_, {}); }

// Only the duration and the line count vary; 125 seconds reads as "2 min 5 s".
std::string dev_summary(std::size_t transcript_lines, std::uint64_t duration_sec) {
    return "Meeting of " + std::to_string(duration_sec / 60) + " min " + std::to_string(duration_sec % 60) +
           " s with " + std::to_string(transcript_lines) +
           " transcript lines. Decisions: move the launch by a week. Action items: share the draft before "
           "Friday; decide on the pilot budget.";
}

}  // namespace lorva::test_service
