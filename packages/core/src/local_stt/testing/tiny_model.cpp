#include "tiny_model.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lorva::testing {

namespace {

constexpr uint32_t file_magic = 0x67676d6c;  // "ggml"
constexpr int32_t mostly_f16 = 1;  // file type: matrices and convolutions in f16, the rest in f32
constexpr int32_t tensor_f32 = 0;
constexpr int32_t tensor_f16 = 1;
constexpr int32_t n_fft_bins = 201;  // 400-point FFT
constexpr int32_t text_tokens = 50257;  // ordinary tokens before the special ones

// IEEE half precision, rounded to nearest; values too small for a normal
// half become zero (test weights never need them).
uint16_t to_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    const uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0) return sign;
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
    auto half = static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
    if (mantissa & 0x1000u) ++half;  // a carry into the exponent is the right result
    return half;
}

class Writer {
public:
    Writer(const std::filesystem::path& file, uint32_t seed) : out_(file, std::ios::binary), random_(seed) {}

    bool ok() const { return static_cast<bool>(out_); }
    bool finish() {
        out_.close();
        return !out_.fail();
    }

    template <class T>
    void put(T value) {
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put_bytes(const std::string& bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
    void put_floats(const std::vector<float>& values) {
        out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }

    // Uniform in [-scale, scale].
    std::vector<float> noise(std::size_t count, float scale) {
        std::uniform_real_distribution<float> pick(-scale, scale);
        std::vector<float> values(count);
        for (auto& v : values) v = pick(random_);
        return values;
    }

    // A tensor with its dims in ggml's order (fastest-varying first).
    void tensor(const std::string& name, std::vector<int32_t> dims, const std::vector<float>& values,
                int32_t type = tensor_f32) {
        put<int32_t>(static_cast<int32_t>(dims.size()));
        put<int32_t>(static_cast<int32_t>(name.size()));
        put<int32_t>(type);
        for (auto d : dims) put<int32_t>(d);
        put_bytes(name);
        if (type == tensor_f32) {
            put_floats(values);
            return;
        }
        std::vector<uint16_t> halves(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) halves[i] = to_half(values[i]);
        out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    }

    // Matrices and convolution kernels, in f16 and scaled by fan-in so that
    // activations stay finite.
    void weight(const std::string& name, std::vector<int32_t> dims) {
        std::size_t count = 1;
        for (auto d : dims) count *= static_cast<std::size_t>(d);
        const auto fan_in = static_cast<float>(dims.size() == 3 ? dims[0] * dims[1] : dims[0]);
        tensor(name, dims, noise(count, 1.0f / std::sqrt(fan_in)), tensor_f16);
    }
    void bias(const std::string& name, std::vector<int32_t> dims) {
        std::size_t count = 1;
        for (auto d : dims) count *= static_cast<std::size_t>(d);
        tensor(name, dims, noise(count, 0.02f));
    }
    void norm(const std::string& prefix, int32_t width) {
        tensor(prefix + ".weight", {width}, std::vector<float>(static_cast<std::size_t>(width), 1.0f));
        tensor(prefix + ".bias", {width}, std::vector<float>(static_cast<std::size_t>(width), 0.0f));
    }

private:
    std::ofstream out_;
    std::mt19937 random_;
};

void attention(Writer& w, const std::string& prefix, int32_t width) {
    w.weight(prefix + ".query.weight", {width, width});
    w.bias(prefix + ".query.bias", {width});
    w.weight(prefix + ".key.weight", {width, width});
    w.weight(prefix + ".value.weight", {width, width});
    w.bias(prefix + ".value.bias", {width});
    w.weight(prefix + ".out.weight", {width, width});
    w.bias(prefix + ".out.bias", {width});
}

void feed_forward(Writer& w, const std::string& prefix, int32_t width) {
    w.norm(prefix + ".mlp_ln", width);
    w.weight(prefix + ".mlp.0.weight", {width, 4 * width});
    w.bias(prefix + ".mlp.0.bias", {4 * width});
    w.weight(prefix + ".mlp.2.weight", {4 * width, width});
    w.bias(prefix + ".mlp.2.bias", {width});
}

// Distinct, printable pieces; every second one starts a word. whisper.cpp
// looks up the pieces it suppresses by text, so those exist (at GPT-2's ids).
std::string synthetic_token(int32_t id) {
    switch (id) {
        case 220: return " ";
        case 532: return " -";
        case 705: return " '";
    }
    static constexpr char letters[] = "etaoinshrdlucmfw";
    std::string piece = id % 2 == 0 ? " " : "";
    for (int32_t rest = id;; rest /= 16) {
        piece.push_back(letters[rest % 16]);
        if (rest < 16) break;
    }
    return piece;
}

}  // namespace

Status write_tiny_whisper_model(const std::filesystem::path& file, const TinyModelShape& s) {
    Writer w(file, s.seed);
    if (!w.ok()) return fail("cannot write " + file.string());

    w.put(file_magic);
    for (int32_t v : {s.n_vocab, s.n_audio_ctx, s.n_state, s.n_head, s.n_layer, s.n_text_ctx, s.n_state, s.n_head,
                      s.n_layer, s.n_mels, mostly_f16})
        w.put<int32_t>(v);

    // Mel filters: small positive weights.
    w.put<int32_t>(s.n_mels);
    w.put<int32_t>(n_fft_bins);
    auto filters = w.noise(static_cast<std::size_t>(s.n_mels * n_fft_bins), 0.01f);
    for (auto& f : filters) f = std::abs(f);
    w.put_floats(filters);

    // whisper.cpp names the special tokens after these itself.
    w.put<int32_t>(text_tokens);
    for (int32_t id = 0; id < text_tokens; ++id) {
        auto piece = synthetic_token(id);
        w.put<uint32_t>(static_cast<uint32_t>(piece.size()));
        w.put_bytes(piece);
    }

    const int32_t width = s.n_state;
    w.tensor("encoder.positional_embedding", {width, s.n_audio_ctx},
             w.noise(static_cast<std::size_t>(width * s.n_audio_ctx), 0.1f));
    w.weight("encoder.conv1.weight", {3, s.n_mels, width});
    w.bias("encoder.conv1.bias", {1, width});
    w.weight("encoder.conv2.weight", {3, width, width});
    w.bias("encoder.conv2.bias", {1, width});
    w.norm("encoder.ln_post", width);
    for (int32_t i = 0; i < s.n_layer; ++i) {
        const auto block = "encoder.blocks." + std::to_string(i);
        feed_forward(w, block, width);
        w.norm(block + ".attn_ln", width);
        attention(w, block + ".attn", width);
    }

    w.tensor("decoder.positional_embedding", {width, s.n_text_ctx},
             w.noise(static_cast<std::size_t>(width * s.n_text_ctx), 0.1f));
    // Random weights would decode to the token limit, at every fallback
    // temperature. So the final norm gives one fixed vector whatever the
    // input, and that vector is end-of-text's embedding: a run ends after a
    // token or two (the first step cannot end it), having still gone through
    // the whole encoder and decoder.
    const auto steer = w.noise(static_cast<std::size_t>(width), 1.0f);
    auto embedding = w.noise(static_cast<std::size_t>(width) * static_cast<std::size_t>(s.n_vocab),
                             1.0f / std::sqrt(static_cast<float>(width)));
    const int32_t end_of_text = s.n_vocab >= 51865 ? text_tokens : text_tokens - 1;
    for (int32_t i = 0; i < width; ++i)
        embedding[static_cast<std::size_t>(end_of_text) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)] =
            4.0f * steer[static_cast<std::size_t>(i)];
    w.tensor("decoder.token_embedding.weight", {width, s.n_vocab}, embedding, tensor_f16);
    w.tensor("decoder.ln.weight", {width}, std::vector<float>(static_cast<std::size_t>(width), 0.0f));
    w.tensor("decoder.ln.bias", {width}, steer);
    for (int32_t i = 0; i < s.n_layer; ++i) {
        const auto block = "decoder.blocks." + std::to_string(i);
        feed_forward(w, block, width);
        w.norm(block + ".attn_ln", width);
        attention(w, block + ".attn", width);
        w.norm(block + ".cross_attn_ln", width);
        attention(w, block + ".cross_attn", width);
    }
    if (!w.finish()) return fail("cannot write " + file.string());
    return {};
}

}  // namespace lorva::testing
