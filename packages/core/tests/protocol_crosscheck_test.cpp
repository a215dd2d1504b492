// Our hand-written codec against the codec protoc generates from the same
// schema: random client messages we encode must parse there to the same
// fields, and random server messages it serialises must decode here.
#include <gtest/gtest.h>

#include <random>

#include "lorva/core/protocol.hpp"
#include "lorva_ref.pb.h"

namespace lorva::v1 {
namespace {

namespace ref = lorva_ref::v1;

// Draws field values from one seeded generator, so the same seed and the same order of calls give
// the same messages. Zeros, empty strings and unset optionals come up often, which exercises
// fields at their default value as well as filled ones. Adding or moving a draw changes every
// value drawn after it.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    bool flip() { return rng_() % 2 == 0; }
    // Zero about half the time. Otherwise about one draw in five spans 32 bits and the rest stay
    // below 300, on both sides of 128, where a varint grows to two bytes. The generator yields
    // 32-bit numbers, so larger values are not tried.
    uint64_t u64() { return flip() ? 0 : rng_() % 5 == 0 ? rng_() : rng_() % 300; }
    // Draws above the int32 maximum turn negative in the cast, which brings in the ten-byte
    // varints.
    int32_t i32() { return flip() ? 0 : static_cast<int32_t>(rng_()); }
    std::string text() {
        // Holds the empty string and characters of one, two, three and four UTF-8 bytes. Each
        // entry must be valid UTF-8, because the decoder refuses text that is not. The 7 below
        // must match the number of entries.
        static const char* pool[] = {"", "a", "hello", "привет", "日本語", "x y z", "😀"};
        return pool[rng_() % 7];
    }
    // May give a set but empty string, which has to stay distinct from an absent one.
    std::optional<std::string> opt() { return flip() ? std::nullopt : std::optional(text()); }
    std::string pcm() {
        // A body of 640 bytes needs a two-byte length; the other sizes, 0 to 7, need one byte and
        // include the empty body.
        std::string s(flip() ? 640 : rng_() % 8, '\0');
        for (auto& c : s) c = static_cast<char>(rng_());
        return s;
    }
    // Gives 0 to n - 1, so n must not be zero.
    uint32_t pick(uint32_t n) { return rng_() % n; }

private:
    std::mt19937 rng_;
};

Langs random_langs(Gen& g) { return Langs{g.opt(), g.text()}; }

// Values inside braces are evaluated left to right, so the order of the fields fixes which draw
// goes to which field.
ClientMessage random_client(Gen& g) {
    // Picks 0 to 4. A 4 matches no case and goes on to the Control messages below.
    switch (g.pick(5)) {
        case 0: return {Hello{g.text(), g.text(), {g.flip(), false}, random_langs(g)}};
        // The cast to 32 bits loses nothing, as u64 draws no larger number.
        case 1: return {AudioFrame{g.i32(), static_cast<uint32_t>(g.u64()), g.pcm(), g.u64(), false}};
        case 2: return {LocalTranscript{g.i32(), g.text(), g.u64(), g.u64(), g.flip()}};
        case 3: return {SegmentEnd{g.i32(), g.u64(), g.u64()}};
    }
    Control c;
    switch (g.pick(6)) {
        case 0: c.kind = Pause{g.flip()}; break;
        case 1: c.kind = Resume{g.flip()}; break;
        case 2: c.kind = random_langs(g); break;
        // The second member stays unset, and expect_same checks that spare is absent after
        // parsing.
        case 3: c.kind = RequestSuggestion{g.opt(), std::nullopt}; break;
        case 4: c.kind = Regenerate{g.text(), g.i32()}; break;
        default: c.kind = SetFeatures{g.flip(), g.flip(), g.flip()}; break;
    }
    return {c};
}

// Compares presence before value: for an absent source the generated getter returns an empty
// string, so the text alone could not tell absent from empty.
void expect_langs(const Langs& ours, const ref::Langs& theirs) {
    EXPECT_EQ(ours.source.has_value(), theirs.has_source());
    if (ours.source) {
        EXPECT_EQ(*ours.source, theirs.source());
    }
    EXPECT_EQ(ours.target, theirs.target());
}

// Finds which alternative ours holds, requires the same member on the generated side, then
// compares the fields. A failed ASSERT leaves only this function; the loop in the calling test
// goes on with its next check.
void expect_same(const ClientMessage& ours, const ref::ClientMessage& theirs) {
    if (auto* h = std::get_if<Hello>(&ours.msg)) {
        ASSERT_TRUE(theirs.has_hello());
        EXPECT_EQ(h->meeting_id, theirs.hello().meeting_id());
        EXPECT_EQ(h->client_version, theirs.hello().client_version());
        // Both submessages must be written even when their own fields are all at default values,
        // so their presence is checked apart from their contents.
        EXPECT_TRUE(theirs.hello().has_features());
        EXPECT_TRUE(theirs.hello().has_langs());
        EXPECT_EQ(h->features.local_stt, theirs.hello().features().local_stt());
        expect_langs(h->langs, theirs.hello().langs());
    } else if (auto* a = std::get_if<AudioFrame>(&ours.msg)) {
        ASSERT_TRUE(theirs.has_audio());
        EXPECT_EQ(a->channel, theirs.audio().channel());
        EXPECT_EQ(a->seq, theirs.audio().seq());
        EXPECT_EQ(a->pcm, theirs.audio().pcm());
        EXPECT_EQ(a->t_ms, theirs.audio().t_ms());
    } else if (auto* l = std::get_if<LocalTranscript>(&ours.msg)) {
        ASSERT_TRUE(theirs.has_local_transcript());
        const auto& t = theirs.local_transcript();
        EXPECT_EQ(l->channel, t.channel());
        EXPECT_EQ(l->text, t.text());
        EXPECT_EQ(l->t_start, t.t_start());
        EXPECT_EQ(l->t_end, t.t_end());
        EXPECT_EQ(l->is_final, t.is_final());
    } else if (auto* s = std::get_if<SegmentEnd>(&ours.msg)) {
        ASSERT_TRUE(theirs.has_segment_end());
        EXPECT_EQ(s->channel, theirs.segment_end().channel());
        EXPECT_EQ(s->t_start, theirs.segment_end().t_start());
        EXPECT_EQ(s->t_end, theirs.segment_end().t_end());
    } else {
        // The last alternative is taken without a test, so a new message type with no branch above
        // would make std::get throw here.
        const auto& c = std::get<Control>(ours.msg);
        ASSERT_TRUE(theirs.has_control());
        const auto& tc = theirs.control();
        if (auto* p = std::get_if<Pause>(&c.kind)) {
            // The case has to be checked first. The getter of an unset member returns false, so
            // Pause{false} would seem to match a message that carries no pause at all.
            ASSERT_EQ(tc.kind_case(), ref::Control::kPause);
            EXPECT_EQ(p->value, tc.pause());
        } else if (auto* r = std::get_if<Resume>(&c.kind)) {
            ASSERT_EQ(tc.kind_case(), ref::Control::kResume);
            EXPECT_EQ(r->value, tc.resume());
        } else if (auto* lg = std::get_if<Langs>(&c.kind)) {
            ASSERT_EQ(tc.kind_case(), ref::Control::kLangs);
            expect_langs(*lg, tc.langs());
        } else if (auto* rs = std::get_if<RequestSuggestion>(&c.kind)) {
            ASSERT_EQ(tc.kind_case(), ref::Control::kRequestSuggestion);
            EXPECT_EQ(rs->hint.has_value(), tc.request_suggestion().has_hint());
            if (rs->hint) {
                EXPECT_EQ(*rs->hint, tc.request_suggestion().hint());
            }
            EXPECT_FALSE(tc.request_suggestion().has_spare());
        } else if (auto* rg = std::get_if<Regenerate>(&c.kind)) {
            ASSERT_EQ(tc.kind_case(), ref::Control::kRegenerate);
            EXPECT_EQ(rg->suggestion_id, tc.regenerate().suggestion_id());
            EXPECT_EQ(rg->mode, tc.regenerate().mode());
        } else {
            // As with Control above, a new kind needs its own branch or this std::get throws.
            const auto& f = std::get<SetFeatures>(c.kind);
            ASSERT_EQ(tc.kind_case(), ref::Control::kSetFeatures);
            EXPECT_EQ(f.translation, tc.set_features().translation());
            EXPECT_EQ(f.prompter, tc.set_features().prompter());
            EXPECT_EQ(f.prompter_manual, tc.set_features().prompter_manual());
        }
    }
}

TEST(ProtocolCrossCheck, ClientMessagesParseWithGeneratedCodec) {
    // With a fixed seed, the message number in a failure leads to the same message on the next
    // run.
    Gen g(1234);
    for (int i = 0; i < 2000; ++i) {
        auto message = random_client(g);
        auto bytes = encode(message);
        ref::ClientMessage parsed;
        // Ends the whole test, since a message that failed to parse has no fields worth comparing.
        ASSERT_TRUE(parsed.ParseFromString(bytes)) << "message " << i;
        expect_same(message, parsed);
        // Same field order and presence rules: the generated codec writes the
        // same bytes back.
        EXPECT_EQ(parsed.SerializeAsString(), bytes) << "message " << i;
    }
}

// Each mutable_ call selects its member even if the values set afterwards are all defaults, so
// members with an empty body occur too.
ref::ServerMessage random_server(Gen& g) {
    ref::ServerMessage m;
    // Picks 0 to 7; 7 leaves the message without a member, which serialises to no bytes.
    switch (g.pick(8)) {
        case 0: {
            auto* t = m.mutable_transcript();
            t->set_utterance_id(g.text()); t->set_channel(g.i32()); t->set_text(g.text()); t->set_lang(g.text());
            t->set_is_final(g.flip()); t->set_t_start(g.u64()); t->set_t_end(g.u64()); t->set_speaker(g.text());
            break;
        }
        case 1: { auto* t = m.mutable_translation(); t->set_utterance_id(g.text()); t->set_text(g.text()); t->set_is_final(g.flip()); break; }
        case 2: {
            auto* s = m.mutable_suggestion();
            s->set_id(g.text());
            // The setter marks the field as present even for an empty string, so it is called only
            // when a value was drawn.
            if (auto u = g.opt()) s->set_utterance_id(*u);
            s->set_chunk_target(g.text()); s->set_chunk_native(g.text()); s->set_done(g.flip());
            break;
        }
        case 3: { auto* q = m.mutable_quota(); q->set_minutes_left(g.i32()); q->set_warn(g.flip()); break; }
        case 4: { auto* e = m.mutable_error(); e->set_code(g.text()); e->set_retryable(g.flip()); e->set_message(g.text()); break; }
        case 5: {
            auto* l = m.mutable_latency();
            // The masks keep the low 32 bits and change no value here, because u64 stays within
            // that range.
            l->set_utterance_id(g.text()); l->set_vad_ms(g.u64() & 0xFFFFFFFF); l->set_network_ms(g.u64() & 0xFFFFFFFF);
            l->set_stt_ms(g.u64() & 0xFFFFFFFF); l->set_translate_ms(g.u64() & 0xFFFFFFFF); l->set_suggest_ttft_ms(g.u64() & 0xFFFFFFFF);
            break;
        }
        case 6: m.mutable_session_ready()->set_continuous_audio(g.flip()); break;
        default: break;  // no member
    }
    return m;
}

TEST(ProtocolCrossCheck, GeneratedServerMessagesDecode) {
    Gen g(99);
    for (int i = 0; i < 2000; ++i) {
        auto theirs = random_server(g);
        auto result = decode(theirs.SerializeAsString());
        // The text after << is evaluated only on failure, when the result holds a DecodeError, so
        // this std::get does not throw on success.
        ASSERT_TRUE(std::holds_alternative<ServerMessage>(result)) << std::get<DecodeError>(result).text;
        const auto& ours = std::get<ServerMessage>(result);
        // The generated message decides which alternative is expected. If ours holds another one,
        // std::get throws and GoogleTest reports the test as failed.
        switch (theirs.msg_case()) {
            case ref::ServerMessage::kTranscript: {
                const auto& t = theirs.transcript();
                // Compares whole structs, so the values must follow the member order of
                // Transcript. The parentheses around the braced value keep its commas from
                // splitting the macro's arguments.
                EXPECT_EQ(std::get<Transcript>(ours.msg),
                          (Transcript{t.utterance_id(), t.channel(), t.text(), t.lang(), t.is_final(), t.t_start(),
                                      t.t_end(), t.speaker()}));
                break;
            }
            case ref::ServerMessage::kTranslation: {
                const auto& t = theirs.translation();
                EXPECT_EQ(std::get<Translation>(ours.msg), (Translation{t.utterance_id(), t.text(), t.is_final()}));
                break;
            }
            case ref::ServerMessage::kSuggestion: {
                const auto& s = theirs.suggestion();
                std::optional<std::string> u;
                // Asks for presence first, because the getter returns an empty string for an
                // absent field and u must then stay unset.
                if (s.has_utterance_id()) u = s.utterance_id();
                EXPECT_EQ(std::get<Suggestion>(ours.msg),
                          (Suggestion{s.id(), u, s.chunk_target(), s.chunk_native(), s.done()}));
                break;
            }
            case ref::ServerMessage::kQuota:
                EXPECT_EQ(std::get<Quota>(ours.msg), (Quota{theirs.quota().minutes_left(), theirs.quota().warn()}));
                break;
            case ref::ServerMessage::kError: {
                const auto& e = theirs.error();
                EXPECT_EQ(std::get<Error>(ours.msg), (Error{e.code(), e.retryable(), e.message()}));
                break;
            }
            case ref::ServerMessage::kLatency: {
                const auto& l = theirs.latency();
                EXPECT_EQ(std::get<Latency>(ours.msg), (Latency{l.utterance_id(), l.vad_ms(), l.network_ms(), l.stt_ms(),
                                                               l.translate_ms(), l.suggest_ttft_ms()}));
                break;
            }
            case ref::ServerMessage::kSessionReady:
                EXPECT_EQ(std::get<SessionReady>(ours.msg).continuous_audio, theirs.session_ready().continuous_audio());
                break;
            // No member was set, so ours must hold the empty alternative and not a default-built
            // message.
            default: EXPECT_TRUE(std::holds_alternative<std::monostate>(ours.msg));
        }
    }
}

}  // namespace
}  // namespace lorva::v1
