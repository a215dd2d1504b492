// Messages of the lorva.v1 streaming protocol (schema: proto/lorva.proto).
//
// Plain values: built, copied and dropped as a whole. Fields with explicit
// presence are std::optional; oneofs are std::variant whose first
// alternative (std::monostate) means "no member". This header and the codec
// stay free of std::expected so that the fuzz target can build them with clang.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lorva::v1 {

struct Langs {
    std::optional<std::string> source;  // absent: detect automatically
    std::string target;
    bool operator==(const Langs&) const = default;
};

struct HelloFeatures {
    bool local_stt = false;
    bool spare = false;
    bool operator==(const HelloFeatures&) const = default;
};

struct Hello {
    std::string meeting_id;
    std::string client_version;
    HelloFeatures features;  // always written
    Langs langs;             // always written
    bool operator==(const Hello&) const = default;
};

struct AudioFrame {
    int32_t channel = 0;  // Channel value + 1
    uint32_t seq = 0;
    std::string pcm;      // 640 bytes of 16-bit LE mono PCM at 16 kHz
    uint64_t t_ms = 0;
    bool spare = false;
    bool operator==(const AudioFrame&) const = default;
};

struct LocalTranscript {
    int32_t channel = 0;
    std::string text;
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    bool is_final = false;
    bool operator==(const LocalTranscript&) const = default;
};

struct SegmentEnd {
    int32_t channel = 0;
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    bool operator==(const SegmentEnd&) const = default;
};

struct RequestSuggestion {
    std::optional<std::string> hint;
    std::optional<std::string> spare;
    bool operator==(const RequestSuggestion&) const = default;
};

struct Regenerate {
    std::string suggestion_id;
    int32_t mode = 0;  // 1 shorter, 2 longer, 3 alternative
    bool operator==(const Regenerate&) const = default;
};

struct SetFeatures {
    bool translation = false;
    bool prompter = false;
    bool prompter_manual = false;
    bool operator==(const SetFeatures&) const = default;
};

// Control.kind; the bool members are told apart by their wrapper types.
struct Pause {
    bool value = true;
    bool operator==(const Pause&) const = default;
};
struct Resume {
    bool value = true;
    bool operator==(const Resume&) const = default;
};

struct Control {
    std::variant<std::monostate, Pause, Resume, Langs, RequestSuggestion, Regenerate, SetFeatures> kind;
    bool operator==(const Control&) const = default;
};

struct ClientMessage {
    std::variant<std::monostate, Hello, AudioFrame, LocalTranscript, Control, SegmentEnd> msg;
    bool operator==(const ClientMessage&) const = default;
};

struct Transcript {
    std::string utterance_id;
    int32_t channel = 0;
    std::string text;
    std::string lang;
    bool is_final = false;
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    std::string speaker;
    bool operator==(const Transcript&) const = default;
};

struct Translation {
    std::string utterance_id;
    std::string text;
    bool is_final = false;
    bool operator==(const Translation&) const = default;
};

struct Suggestion {
    std::string id;
    std::optional<std::string> utterance_id;
    std::string chunk_target;
    std::string chunk_native;
    bool done = false;
    bool operator==(const Suggestion&) const = default;
};

struct Quota {
    int32_t minutes_left = 0;
    bool warn = false;
    bool operator==(const Quota&) const = default;
};

struct Error {
    std::string code;
    bool retryable = false;
    std::string message;
    bool operator==(const Error&) const = default;
};

struct Latency {
    std::string utterance_id;
    uint32_t vad_ms = 0;
    uint32_t network_ms = 0;
    uint32_t stt_ms = 0;
    uint32_t translate_ms = 0;
    uint32_t suggest_ttft_ms = 0;
    bool operator==(const Latency&) const = default;
};

struct SessionReady {
    bool continuous_audio = false;
    bool operator==(const SessionReady&) const = default;
};

struct ServerMessage {
    // monostate: the service sent a member this client does not know.
    std::variant<std::monostate, Transcript, Translation, Suggestion, Quota, Error, Latency, SessionReady> msg;
    bool operator==(const ServerMessage&) const = default;
};

// The protobuf 3 binary form of a client message. An unset envelope encodes
// as the empty string. Encoding cannot fail.
std::string encode(const ClientMessage& message);

struct DecodeError {
    std::string text;
    bool operator==(const DecodeError&) const = default;
};

// A received message, or why it was rejected as a whole.
using DecodeResult = std::variant<ServerMessage, DecodeError>;
DecodeResult decode(std::string_view bytes);

}  // namespace lorva::v1
