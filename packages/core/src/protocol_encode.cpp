// Encoder for client messages: protobuf 3 binary, fields in ascending order,
// implicit-presence scalars only when not default, optional and oneof members
// whenever set.
#include "lorva/core/protocol.hpp"

#include <type_traits>

namespace lorva::v1 {
namespace {

// Serialises one client message to bytes. encode picks the field number from the type held in the
// variant and has Writer::message wrap the body; the write overloads then add that type's fields,
// nesting further messages in the same way. Field numbers and wire types are the contract with the
// receiver.
enum WireType : uint32_t { kVarint = 0, kLengthDelimited = 2 };

class Writer {
public:
    // Emits seven bits at a time, lowest first, with the high bit set on all but the last byte:
    // 300 becomes AC 02. Zero still takes one byte.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    // Widened before the shift so that no bits of the field number are lost. Field 2 with type 2
    // gives 0x12.
    void key(uint32_t field, WireType wire) { varint((uint64_t{field} << 3) | wire); }

    // Always written (oneof members, optional fields).
    void put_uint(uint32_t field, uint64_t v) { key(field, kVarint); varint(v); }
    // int32 is sign-extended to 64 bits, as protobuf does.
    void put_int32(uint32_t field, int32_t v) { put_uint(field, static_cast<uint64_t>(static_cast<int64_t>(v))); }
    void put_bytes(uint32_t field, std::string_view v) {
        key(field, kLengthDelimited);
        varint(v.size());
        out_.append(v);
    }

    // Implicit presence: skipped when default.
    void int32(uint32_t field, int32_t v) { if (v != 0) put_int32(field, v); }
    void uint(uint32_t field, uint64_t v) { if (v != 0) put_uint(field, v); }
    void boolean(uint32_t field, bool v) { if (v) put_uint(field, 1); }
    void bytes(uint32_t field, std::string_view v) { if (!v.empty()) put_bytes(field, v); }
    // Tests presence, not content: a set but empty string is written with length 0, where bytes()
    // would drop it.
    void optional(uint32_t field, const std::optional<std::string>& v) { if (v) put_bytes(field, *v); }

    template <class Body>
    void message(uint32_t field, Body&& body) {
        // The length goes before the body and is known only once the body is complete, so the body
        // is built in a separate buffer and copied in. An empty body is still written, as a key
        // and a zero length, so the receiver sees that the message is present.
        Writer inner;
        body(inner);
        put_bytes(field, inner.out_);
    }

    // Moves the buffer out, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

void write(Writer& w, const Langs& m) {
    w.optional(1, m.source);
    w.bytes(2, m.target);
}

void write(Writer& w, const HelloFeatures& m) {
    w.boolean(1, m.local_stt);
    w.boolean(2, m.spare);
}

void write(Writer& w, const Hello& m) {
    w.bytes(1, m.meeting_id);
    w.bytes(2, m.client_version);
    // Both nested messages go out even when all their fields are default, since message() does not
    // skip empty bodies.
    w.message(3, [&](Writer& in) { write(in, m.features); });
    w.message(4, [&](Writer& in) { write(in, m.langs); });
}

void write(Writer& w, const AudioFrame& m) {
    w.int32(1, m.channel);
    w.uint(2, m.seq);
    w.bytes(3, m.pcm);
    w.uint(4, m.t_ms);
    w.boolean(5, m.spare);
}

void write(Writer& w, const LocalTranscript& m) {
    w.int32(1, m.channel);
    w.bytes(2, m.text);
    w.uint(3, m.t_start);
    w.uint(4, m.t_end);
    w.boolean(5, m.is_final);
}

void write(Writer& w, const SegmentEnd& m) {
    w.int32(1, m.channel);
    w.uint(2, m.t_start);
    w.uint(3, m.t_end);
}

void write(Writer& w, const RequestSuggestion& m) {
    w.optional(1, m.hint);
    w.optional(2, m.spare);
}

void write(Writer& w, const Regenerate& m) {
    w.bytes(1, m.suggestion_id);
    w.int32(2, m.mode);
}

void write(Writer& w, const SetFeatures& m) {
    w.boolean(1, m.translation);
    w.boolean(2, m.prompter);
    w.boolean(3, m.prompter_manual);
}

void write(Writer& w, const Control& m) {
    // A type without a branch here compiles and writes nothing, so a new kind of control needs its
    // own line.
    std::visit(
        [&](const auto& member) {
            using T = std::decay_t<decltype(member)>;
            // Written even when false: boolean() would leave the field out, and the receiver could
            // not tell which control was sent. A false Pause becomes 08 00.
            if constexpr (std::is_same_v<T, Pause>) w.put_uint(1, member.value ? 1 : 0);
            else if constexpr (std::is_same_v<T, Resume>) w.put_uint(2, member.value ? 1 : 0);
            else if constexpr (std::is_same_v<T, Langs>) w.message(3, [&](Writer& in) { write(in, member); });
            else if constexpr (std::is_same_v<T, RequestSuggestion>) w.message(4, [&](Writer& in) { write(in, member); });
            else if constexpr (std::is_same_v<T, Regenerate>) w.message(5, [&](Writer& in) { write(in, member); });
            else if constexpr (std::is_same_v<T, SetFeatures>) w.message(6, [&](Writer& in) { write(in, member); });
        },
        m.kind);
}

}  // namespace

std::string encode(const ClientMessage& message) {
    Writer w;
    std::visit(
        [&](const auto& member) {
            using T = std::decay_t<decltype(member)>;
            // With no member set the result is an empty string. The else is required: without it
            // the code below would also be compiled for monostate, which has no write overload.
            if constexpr (std::is_same_v<T, std::monostate>) return;
            else {
            auto body = [&](Writer& in) { write(in, member); };
            if constexpr (std::is_same_v<T, Hello>) w.message(1, body);
            else if constexpr (std::is_same_v<T, AudioFrame>) w.message(2, body);
            else if constexpr (std::is_same_v<T, LocalTranscript>) w.message(3, body);
            else if constexpr (std::is_same_v<T, Control>) w.message(4, body);
            else if constexpr (std::is_same_v<T, SegmentEnd>) w.message(5, body);
            }
        },
        message.msg);
    return w.take();
}

}  // namespace lorva::v1
