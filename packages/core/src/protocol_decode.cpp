// Decoder for server messages. Every length read from the wire is checked
// against what is left before anything is allocated; any fault rejects the
// whole message.
#include "lorva/core/protocol.hpp"

#include <cstring>

#include "lorva/utf8.hpp"

namespace lorva::v1 {
namespace {

// Parses the protobuf wire format of one server message. decode walks the outer fields with
// each_field, and each known member's body goes through merge_member to the merge overload for its
// type, which runs each_field again with a Reader of its own. Readers return false at a fault and
// keep its text; that text is passed outward until decode adds its prefix. Unknown field numbers
// are skipped at both levels.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Unknown groups may nest; past this depth the message is refused rather than
// risking the stack on hostile input.
constexpr int kMaxGroupDepth = 64;

// A cursor over bytes it does not own, which must outlive it and the views it hands out. pos_
// never passes data_.size(), so the subtractions that compute what is left cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    bool at_end() const { return pos_ >= data_.size(); }
    bool failed() const { return error_.has_value(); }
    // Call only after failed() returned true; otherwise there is no text to refer to.
    const std::string& error() const { return *error_; }

    // Keeps the first fault, which is the closest to the cause, and returns false so that a reader
    // can report and leave in one statement.
    bool fail(std::string text) {
        if (!error_) error_ = std::move(text);
        return false;
    }

    // Seven bits per byte, lowest group first; a set high bit means another byte follows. The
    // bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. The tenth byte is shifted by 63, so only
    // its lowest bit survives.
    bool varint(uint64_t& out) {
        out = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos_ >= data_.size()) return fail("truncated varint");
            auto byte = static_cast<unsigned char>(data_[pos_++]);
            out |= uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) return true;
        }
        return fail("varint longer than ten bytes");
    }

    // Reads a key; false at a fault. Field and wire type are checked here.
    bool key(uint32_t& field, uint32_t& wire) {
        uint64_t k;
        if (!varint(k)) return false;
        if (k > 0xFFFFFFFFu) return fail("field key does not fit 32 bits");
        // The low three bits are the wire type and the rest is the field number: key 0x12 is 18,
        // so type 2 and field 2.
        wire = static_cast<uint32_t>(k & 7);
        field = static_cast<uint32_t>(k >> 3);
        if (wire > 5) return fail("invalid wire type " + std::to_string(wire));
        if (field == 0) return fail("invalid field number 0");
        return true;
    }

    bool length_delimited(std::string_view& out) {
        uint64_t len;
        if (!varint(len)) return false;
        // Compared with what is left instead of adding to pos_, as a huge length could wrap the
        // sum. With 10 bytes and pos_ at 4, a length of 7 is refused because only 6 remain.
        // Passing this check also means the casts below lose nothing.
        if (len > data_.size() - pos_) return fail("truncated length-delimited field");
        out = data_.substr(pos_, static_cast<size_t>(len));
        pos_ += static_cast<size_t>(len);
        return true;
    }

    bool skip_bytes(size_t n) {
        if (n > data_.size() - pos_) return fail("truncated fixed-width field");
        pos_ += n;
        return true;
    }

    // Moves past the value of a field whose key was already read. Only groups recurse, and depth
    // counts the groups around this one: 64 nested groups pass and the 65th is refused. A
    // length-delimited value is stepped over whole, without looking inside.
    bool skip(uint32_t field, uint32_t wire, int depth = 0) {
        uint64_t ignored;
        std::string_view ignored_bytes;
        switch (wire) {
            case kVarint: return varint(ignored);
            case kFixed64: return skip_bytes(8);
            case kLengthDelimited: return length_delimited(ignored_bytes);
            case kFixed32: return skip_bytes(4);
            case kStartGroup: {
                if (depth >= kMaxGroupDepth) return fail("groups nested too deeply");
                for (;;) {
                    uint32_t f, w;
                    // An unclosed group ends here: with no bytes left, key reports a truncated
                    // varint, so the loop cannot run on.
                    if (!key(f, w)) return false;
                    // The end marker must carry the number of the group it closes, so group 9
                    // cannot be closed by an end marker for field 8.
                    if (w == kEndGroup) return f == field ? true : fail("mismatched end of group");
                    if (!skip(f, w, depth + 1)) return false;
                }
            }
            // An end marker met outside a group; key has already refused types above 5.
            default: return fail("unexpected end of group");
        }
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
    std::optional<std::string> error_;
};

// Field readers used by the message decoders; `name` appears in error texts.
struct Fields {
    Reader& r;
    uint32_t wire;
    const char* message;

    // A known field with the wrong wire type is a fault of the whole message, not an unknown field
    // to skip.
    bool expect(uint32_t want, const char* name) {
        if (wire == want) return true;
        return r.fail(std::string("wrong wire type for ") + message + "." + name);
    }
    bool u64(uint64_t& out, const char* name) { return expect(kVarint, name) && r.varint(out); }
    bool u32(uint32_t& out, const char* name) {
        uint64_t v;
        if (!u64(v, name)) return false;
        // Keeps the low 32 bits, as protobuf does for an oversized value: 4294967301 becomes 5.
        out = static_cast<uint32_t>(v);
        return true;
    }
    bool i32(int32_t& out, const char* name) {
        uint64_t v;
        if (!u64(v, name)) return false;
        // A negative int32 travels sign-extended to 64 bits, so the low half restores it: -1
        // arrives as 64 one bits, is cut to 0xFFFFFFFF and reads as -1 again.
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool boolean(bool& out, const char* name) {
        uint64_t v;
        if (!u64(v, name)) return false;
        out = v != 0;
        return true;
    }
    bool str(std::string& out, const char* name) {
        std::string_view v;
        if (!expect(kLengthDelimited, name) || !r.length_delimited(v)) return false;
        // Checked before the copy, so a rejected value leaves out as it was.
        if (!utf8::valid(v)) return r.fail(std::string("invalid UTF-8 in ") + message + "." + name);
        out.assign(v);
        return true;
    }
    bool opt_str(std::optional<std::string>& out, const char* name) {
        // Read into a local first, so a fault does not set the optional. A field that is present
        // but empty does set it, which keeps it distinct from an absent one.
        std::string v;
        if (!str(v, name)) return false;
        out = std::move(v);
        return true;
    }
};

// Decodes the fields of one message body into `into`, merging with what it
// already holds. `field_fn(fields, number)` returns 1 when it read the field,
// 0 at a fault and -1 for an unknown number, which is skipped.
template <class FieldFn>
bool each_field(std::string_view body, const char* message, std::string& error, FieldFn&& field_fn) {
    // The reader sees this body alone, so a nested message cannot read into the fields that follow
    // it. An empty body succeeds and changes nothing.
    Reader r(body);
    while (!r.at_end()) {
        uint32_t number, wire;
        if (!r.key(number, wire)) break;
        Fields f{r, wire, message};
        int handled = field_fn(f, number);
        // A callback that returns 0 must have recorded a fault in the reader. Success is judged by
        // failed() below, so a silent 0 would end the loop early and still count as success.
        if (handled == 0) break;
        if (handled < 0 && !r.skip(number, wire)) break;
    }
    if (!r.failed()) return true;
    error = r.error();
    return false;
}

// Turns a field reader's result into the codes each_field expects; -1 comes from the default
// branches instead.
int read(bool ok) { return ok ? 1 : 0; }

// Fields may come in any order; a repeated one overwrites the earlier value and an absent one
// leaves the member as it was. The other merge overloads work the same way.
bool merge(std::string_view body, Transcript& m, std::string& error) {
    return each_field(body, "Transcript", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.str(m.utterance_id, "utterance_id"));
            case 2: return read(f.i32(m.channel, "channel"));
            case 3: return read(f.str(m.text, "text"));
            case 4: return read(f.str(m.lang, "lang"));
            case 5: return read(f.boolean(m.is_final, "is_final"));
            case 6: return read(f.u64(m.t_start, "t_start"));
            case 7: return read(f.u64(m.t_end, "t_end"));
            case 8: return read(f.str(m.speaker, "speaker"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, Translation& m, std::string& error) {
    return each_field(body, "Translation", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.str(m.utterance_id, "utterance_id"));
            case 2: return read(f.str(m.text, "text"));
            case 3: return read(f.boolean(m.is_final, "is_final"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, Suggestion& m, std::string& error) {
    return each_field(body, "Suggestion", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.str(m.id, "id"));
            // Optional here, unlike in Transcript and Translation, so a suggestion without an
            // utterance can be told from one with an empty id.
            case 2: return read(f.opt_str(m.utterance_id, "utterance_id"));
            case 3: return read(f.str(m.chunk_target, "chunk_target"));
            case 4: return read(f.str(m.chunk_native, "chunk_native"));
            case 5: return read(f.boolean(m.done, "done"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, Quota& m, std::string& error) {
    return each_field(body, "Quota", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.i32(m.minutes_left, "minutes_left"));
            case 2: return read(f.boolean(m.warn, "warn"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, Error& m, std::string& error) {
    return each_field(body, "Error", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.str(m.code, "code"));
            case 2: return read(f.boolean(m.retryable, "retryable"));
            case 3: return read(f.str(m.message, "message"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, Latency& m, std::string& error) {
    return each_field(body, "Latency", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.str(m.utterance_id, "utterance_id"));
            case 2: return read(f.u32(m.vad_ms, "vad_ms"));
            case 3: return read(f.u32(m.network_ms, "network_ms"));
            case 4: return read(f.u32(m.stt_ms, "stt_ms"));
            case 5: return read(f.u32(m.translate_ms, "translate_ms"));
            case 6: return read(f.u32(m.suggest_ttft_ms, "suggest_ttft_ms"));
            default: return -1;
        }
    });
}

bool merge(std::string_view body, SessionReady& m, std::string& error) {
    return each_field(body, "SessionReady", error, [&](Fields& f, uint32_t n) {
        switch (n) {
            case 1: return read(f.boolean(m.continuous_audio, "continuous_audio"));
            default: return -1;
        }
    });
}

// A repeated occurrence of the member already set merges into it; another
// member replaces it.
template <class Member>
bool merge_member(std::string_view body, ServerMessage& m, std::string& error) {
    // After Transcript, Quota, Transcript, the result holds only the fields of the second
    // Transcript, because Quota discarded the first.
    if (!std::holds_alternative<Member>(m.msg)) m.msg.template emplace<Member>();
    return merge(body, std::get<Member>(m.msg), error);
}

}  // namespace

DecodeResult decode(std::string_view bytes) {
    ServerMessage message;
    std::string error;
    // Indexed by field number, for error texts; entry 0 is a filler. A new member needs an entry
    // here, a wider range check and a case in the switch below.
    static constexpr const char* kMembers[] = {"", "transcript", "translation", "suggestion", "quota", "error", "latency", "session_ready"};
    bool ok = each_field(bytes, "ServerMessage", error, [&](Fields& f, uint32_t n) {
        // Returned before the value is touched, because each_field then skips it from the position
        // just after the key.
        if (n < 1 || n > 7) return -1;
        std::string_view body;
        if (!f.expect(kLengthDelimited, kMembers[n]) || !f.r.length_delimited(body)) return 0;
        bool merged = false;
        switch (n) {
            case 1: merged = merge_member<Transcript>(body, message, error); break;
            case 2: merged = merge_member<Translation>(body, message, error); break;
            case 3: merged = merge_member<Suggestion>(body, message, error); break;
            case 4: merged = merge_member<Quota>(body, message, error); break;
            case 5: merged = merge_member<Error>(body, message, error); break;
            case 6: merged = merge_member<Latency>(body, message, error); break;
            case 7: merged = merge_member<SessionReady>(body, message, error); break;
        }
        // The fault was recorded in the nested reader, which is gone by now. Copying it into the
        // outer reader makes the outer each_field fail and report the same text.
        if (!merged) f.r.fail(error);
        return read(merged);
    });
    // On a fault the partly filled message is dropped and only the error is returned.
    if (!ok) return DecodeError{"decode ServerMessage: " + error};
    return message;
}

}  // namespace lorva::v1
