// The real seam: whisper.cpp over a model file.
#include <system_error>

#include "text.hpp"
#include "whisper_log.hpp"
#include "whisper_seam.hpp"

namespace lorva::local_stt {

namespace {

// Opens a whisper.cpp model file and runs recognitions on it behind the Whisper interface.
// open_whisper checks the path, loads a context without a state, creates the one state, and hands
// both to this class, which owns them until destruction. Each result getter reads from that state,
// so it follows a call to full. The log bridge is installed before loading so that failures can
// quote whisper's own error lines.
class WhisperCpp final : public Whisper {
public:
    WhisperCpp(whisper_context* context, whisper_state* state) : context_(context), state_(state) {}
    ~WhisperCpp() override {
        // The context was loaded without a state, so freeing it does not release this one; the
        // state goes first because it was created from the context.
        whisper_free_state(state_);
        whisper_free(context_);
    }
    WhisperCpp(const WhisperCpp&) = delete;
    WhisperCpp& operator=(const WhisperCpp&) = delete;

    int full(const whisper_full_params& params, std::span<const float> samples) override {
        return whisper_full_with_state(context_, state_, params, samples.data(), static_cast<int>(samples.size()));
    }
    int n_segments() override { return whisper_full_n_segments_from_state(state_); }
    const char* segment_text(int index) override { return whisper_full_get_segment_text_from_state(state_, index); }
    int lang_id() override { return whisper_full_lang_id_from_state(state_); }

private:
    whisper_context* context_;
    whisper_state* state_;
};

// whisper's reader cannot tell a directory or a missing file from an empty
// model, so those are refused before it runs.
std::string unreadable_reason(const std::filesystem::path& model) {
    std::error_code ec;
    // The overload with an error code reports a failure instead of throwing. Links are followed,
    // so a link to a regular file passes.
    const auto status = std::filesystem::status(model, ec);
    if (ec) return ec.message();
    if (std::filesystem::is_directory(status)) return "is a directory";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    return {};
}

}  // namespace

Result<std::unique_ptr<Whisper>> open_whisper(const std::filesystem::path& model) {
    return open_whisper(model, whisper_init_state);
}

Result<std::unique_ptr<Whisper>> open_whisper(const std::filesystem::path& model, InitState init_state) {
    route_whisper_log();
    const auto load_error = [&](std::string_view reason) {
        return fail("load whisper model " + utf8_lossy(model.native()) + ": " + std::string(reason));
    };
    if (auto reason = unreadable_reason(model); !reason.empty()) return load_error(reason);

    auto params = whisper_context_default_params();
    params.use_gpu = true;  // a build without a GPU back end runs on the CPU
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;

    whisper_context* context = nullptr;
    {
        // A collector of its own for the load: reason() quotes the first line collected, so one
        // shared with the state step could blame a message logged during a successful load.
        WhisperErrors errors;
        context = whisper_init_from_file_with_params_no_state(model.c_str(), params);
        if (!context) return load_error(errors.reason("the model could not be loaded"));
    }
    WhisperErrors errors;
    whisper_state* state = init_state(context);
    if (!state) {
        // No WhisperCpp owns the context yet, so it must be freed by hand on this path.
        whisper_free(context);
        return fail("create whisper state: " + errors.reason("the state could not be created"));
    }
    return std::make_unique<WhisperCpp>(context, state);
}

whisper_full_params recognition_params(int threads, const char* language) {
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    // Only the pointer is stored, so the string must outlive every use of the returned parameters.
    params.language = language;
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.temperature = 0.0f;
    params.audio_ctx = 1500;
    return params;
}

}  // namespace lorva::local_stt
