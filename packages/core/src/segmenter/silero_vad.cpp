#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lorva/core/vad.hpp"
#include "lorva/log.hpp"
#include "onnxruntime_api.hpp"
#include "silero_seam.hpp"
#include "silero_model.hpp"

namespace lorva::engine {
namespace {

constexpr std::string_view kTarget = "engine::vad";
constexpr std::size_t kStateSize = 2 * 1 * 128;
// The model reads each window after the last 64 samples of the one before:
// fed bare 512-sample windows it scores even clear speech near zero.
constexpr std::size_t kContext = 64;

// The library, its environment and the one session: built once per process
// and never released, so that no detector can outlive them.
struct Runtime {
    ort::Functions f{};
    ort::Env* env = nullptr;
    ort::Session* session = nullptr;
    ort::MemoryInfo* memory = nullptr;
};

// Takes the status; empty text means success.
std::string take_error(const ort::Functions& f, ort::Status* status) {
    if (status == nullptr) return {};
    const char* message = f.GetErrorMessage(status);
    std::string text = message != nullptr && *message != '\0' ? message : "unknown onnxruntime error";
    f.ReleaseStatus(status);
    return text;
}

// ONNX Runtime's own messages go to our log.
void log_from_onnxruntime(void*, int severity, const char* category, const char*, const char*,
                          const char* message) noexcept {
    try {
        const log::Level level = severity >= ort::kError     ? log::Level::Error
                                 : severity == ort::kWarning ? log::Level::Warn
                                                             : log::Level::Debug;
        log::write(level, kTarget, message != nullptr ? message : "",
                   {{"source", "onnxruntime"}, {"category", category != nullptr ? category : ""}});
    } catch (...) {
        // A log record is not worth unwinding through the library.
    }
}

Status check(const ort::Functions& f, ort::Status* status, std::string_view step) {
    std::string error = take_error(f, status);
    if (error.empty()) return {};
    return fail(std::string(step) + ": " + error);
}

}  // namespace

// Per-detector buffers, bound once to tensors so that a run copies nothing
// but the window in and the state out.
struct SileroVad::Tensors {
    const Runtime* rt = nullptr;
    float input[kContext + kWindow] = {};  // context, then the window
    float state[kStateSize] = {};
    int64_t sample_rate = kSampleRate;
    float prob[1] = {};
    float state_out[kStateSize] = {};
    ort::Value* values[5] = {};  // input, state, sr, output, stateN

    explicit Tensors(const Runtime* runtime) : rt(runtime) {}
    ~Tensors() {
        for (ort::Value* v : values)
            if (v != nullptr) rt->f.ReleaseValue(v);
    }
    Tensors(const Tensors&) = delete;
    Tensors& operator=(const Tensors&) = delete;

    Status bind() {
        static constexpr int64_t input_shape[] = {1, static_cast<int64_t>(kContext + kWindow)};
        static constexpr int64_t state_shape[] = {2, 1, 128};
        static constexpr int64_t prob_shape[] = {1, 1};
        struct Binding {
            void* data;
            std::size_t bytes;
            const int64_t* shape;
            std::size_t rank;
            int type;
        };
        const Binding bindings[5] = {
            {input, sizeof input, input_shape, 2, ort::kFloat},
            {state, sizeof state, state_shape, 3, ort::kFloat},
            {&sample_rate, sizeof sample_rate, nullptr, 0, ort::kInt64},  // a scalar
            {prob, sizeof prob, prob_shape, 2, ort::kFloat},
            {state_out, sizeof state_out, state_shape, 3, ort::kFloat},
        };
        for (std::size_t i = 0; i < 5; ++i) {
            const Binding& b = bindings[i];
            static constexpr int64_t no_dims[1] = {0};
            auto bound = check(rt->f,
                               rt->f.CreateTensorWithDataAsOrtValue(rt->memory, b.data, b.bytes,
                                                                    b.shape != nullptr ? b.shape : no_dims, b.rank,
                                                                    b.type, &values[i]),
                               "create tensor");
            if (!bound) return bound;
        }
        return {};
    }

    // The window in `input` after the context through the model; the new
    // state and context are kept only on success.
    Result<float> run() {
        static constexpr const char* input_names[] = {"input", "state", "sr"};
        static constexpr const char* output_names[] = {"output", "stateN"};
        const ort::Value* inputs[] = {values[0], values[1], values[2]};
        ort::Value* outputs[] = {values[3], values[4]};
        auto ran = check(rt->f, rt->f.Run(rt->session, nullptr, input_names, inputs, 3, output_names, 2, outputs),
                         "run");
        if (!ran) return fail(ran.error());
        std::memcpy(state, state_out, sizeof state);
        std::memmove(input, input + kWindow, kContext * sizeof(float));
        return prob[0];
    }
};

namespace {

// ONNX Runtime's own usage reporting writes a debug log and a session marker
// into the temporary folder of every process that starts the runtime, and
// would send reports to its vendor. The runtime reads this switch when it
// starts. Set while static objects are made, before main and any thread of
// ours (setenv is unsafe beside other threads' getenv); a user's value stays.
[[maybe_unused]] const bool kOnnxruntimeTelemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 0) == 0;

Result<float> smoke_run(const Runtime* rt) {
    SileroVad::Tensors silent(rt);
    if (auto bound = silent.bind(); !bound) return fail(bound.error());
    return silent.run();
}

Result<Runtime*> load_runtime(const std::string& path) {
    const std::span<const std::byte> model = silero_model();
    if (model.empty()) return fail("the model is not built in (run scripts/setup, then build again)");
    if (model.size() != kSileroModelBytes)
        return fail("the built-in model has " + std::to_string(model.size()) + " bytes, expected " +
                    std::to_string(kSileroModelBytes));

    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return fail("load onnxruntime: " + std::string(why != nullptr ? why : path));
    }
    auto get_api_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(library, ort::kGetApiBaseSymbol));
    const ort::ApiBase* base = get_api_base != nullptr ? get_api_base() : nullptr;
    if (base == nullptr || base->get_api == nullptr) return fail(path + " is not an onnxruntime library");
    const char* version = base->get_version_string != nullptr ? base->get_version_string() : nullptr;
    const std::string version_text = version != nullptr ? version : "unknown";
    const ort::Api* api = base->get_api(ort::kApiVersion);
    if (api == nullptr)
        return fail("onnxruntime " + version_text + " does not offer C API version " +
                    std::to_string(ort::kApiVersion));

    auto rt = std::make_unique<Runtime>();
    rt->f = ort::resolve(api);
    const ort::Functions& f = rt->f;
    auto release_handles = [&] {
        if (rt->memory != nullptr) f.ReleaseMemoryInfo(rt->memory);
        if (rt->session != nullptr) f.ReleaseSession(rt->session);
        if (rt->env != nullptr) f.ReleaseEnv(rt->env);
    };

    ort::SessionOptions* options = nullptr;
    Status made = check(f, f.CreateEnvWithCustomLogger(log_from_onnxruntime, nullptr, ort::kWarning, "lorva", &rt->env),
                        "create environment");
    if (made) made = check(f, f.CreateSessionOptions(&options), "create session options");
    // One thread per run: the detector runs on a capture thread and must not
    // wake a pool of its own 30 times a second.
    if (made) made = check(f, f.SetIntraOpNumThreads(options, 1), "set threads");
    if (made) made = check(f, f.SetInterOpNumThreads(options, 1), "set threads");
    if (made)
        made = check(f, f.CreateSessionFromArray(rt->env, model.data(), model.size(), options, &rt->session),
                     "load model");
    if (options != nullptr) f.ReleaseSessionOptions(options);
    if (made)
        made = check(f, f.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &rt->memory),
                     "create memory info");
    if (!made) {
        release_handles();
        return fail(made.error());
    }

    // Our declarations of the table cannot be checked by the compiler: run
    // one silent window into outputs of the expected shapes before trusting them.
    Result<float> p = smoke_run(rt.get());
    if (!p || !std::isfinite(*p) || *p < 0.0f || *p > 1.0f) {
        release_handles();
        return fail("smoke run: " + (p ? "a silent window gave probability " + std::to_string(*p) : p.error()));
    }
    log::info(kTarget, "silero ready", {{"onnxruntime", version_text}, {"library", path}});
    return rt.release();  // kept until the process ends
}

// The shared runtime, or why there is none; set up by the first caller, from
// the library that caller names.
const Result<Runtime*>& shared_runtime(std::string_view onnxruntime) {
    static const Result<Runtime*> runtime = load_runtime(onnxruntime_library_path(onnxruntime));
    return runtime;
}

}  // namespace

std::string onnxruntime_library_path(std::string_view onnxruntime) {
    if (!onnxruntime.empty()) return std::string(onnxruntime);
    return LORVA_ONNXRUNTIME_DEFAULT;
}

Result<std::unique_ptr<SileroVad>> SileroVad::create(std::string_view onnxruntime) {
    const Result<Runtime*>& rt = shared_runtime(onnxruntime);
    if (!rt) return fail(rt.error());
    auto tensors = std::make_unique<Tensors>(*rt);
    if (auto bound = tensors->bind(); !bound) return fail(bound.error());
    return std::unique_ptr<SileroVad>(new SileroVad(std::move(tensors)));
}

namespace {

// The seam's runtime: the shared one, with Run failing and the error entries
// telling that failure apart from the real runtime's own statuses.
struct FailingRuns {
    static inline ort::Functions real{};
    static inline char token = 0;
    static ort::Status* failure() noexcept { return reinterpret_cast<ort::Status*>(&token); }

    static ort::Status* run(ort::Session*, const ort::RunOptions*, const char* const*, const ort::Value* const*,
                            std::size_t, const char* const*, std::size_t, ort::Value**) noexcept {
        return failure();
    }
    static const char* message(const ort::Status* status) noexcept {
        return status == failure() ? SileroVadSeam::kRunError.data() : real.GetErrorMessage(status);
    }
    static void release(ort::Status* status) noexcept {
        if (status != failure()) real.ReleaseStatus(status);
    }
};

}  // namespace

Result<std::unique_ptr<SileroVad>> SileroVadSeam::with_failing_runs() {
    const Result<Runtime*>& shared = shared_runtime({});
    if (!shared) return fail(shared.error());
    static const Runtime* failing = [&] {
        FailingRuns::real = (*shared)->f;
        auto* rt = new Runtime(**shared);  // kept, like the shared one
        rt->f.Run = FailingRuns::run;
        rt->f.GetErrorMessage = FailingRuns::message;
        rt->f.ReleaseStatus = FailingRuns::release;
        return rt;
    }();
    auto tensors = std::make_unique<SileroVad::Tensors>(failing);
    if (auto bound = tensors->bind(); !bound) return fail(bound.error());
    return std::unique_ptr<SileroVad>(new SileroVad(std::move(tensors)));
}

SileroVad::SileroVad(std::unique_ptr<Tensors> tensors) : tensors_(std::move(tensors)) {}
SileroVad::~SileroVad() = default;

float SileroVad::speech_prob(std::span<const float> samples, uint32_t /*sample_rate*/) {
    const std::size_t n = std::min(samples.size(), kWindow);
    float* window = tensors_->input + kContext;
    // A non-finite sample would poison the recurrent state for good and
    // silence the channel for the rest of the session: it counts as zero.
    std::transform(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), window,
                   [](float x) { return std::isfinite(x) ? x : 0.0f; });
    std::fill(window + n, window + kWindow, 0.0f);
    Result<float> p = tensors_->run();
    if (p) return *p;
    if (!run_failure_logged_) {
        run_failure_logged_ = true;
        log::error(kTarget, "silero run failed, counting windows as silence", {{"error", p.error()}});
    }
    return 0.0f;
}

std::unique_ptr<Vad> default_vad(std::string_view onnxruntime) {
    auto silero = SileroVad::create(onnxruntime);
    if (silero) return std::move(*silero);
    log::warn(kTarget, "silero unavailable, falling back to energy VAD", {{"error", "silero init: " + silero.error()}});
    return std::make_unique<EnergyVad>(0.01f);
}

}  // namespace lorva::engine
