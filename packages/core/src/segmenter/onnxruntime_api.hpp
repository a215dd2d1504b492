// The few entries of ONNX Runtime's C API that the Silero detector calls.
//
// The library ships without a header. Its C API is a table of function
// pointers that only ever grows, so for a given API version every entry has a
// fixed position; we ask the library for the version below and read the
// entries we need by position, with their C signatures declared here.
// A wrong declaration cannot be detected by the compiler, so the loader runs
// one silent window into outputs of the expected shapes before trusting it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorva::engine::ort {

inline constexpr uint32_t kApiVersion = 13;  // ONNX Runtime 1.13 and later

// Opaque handles.
struct Env;
struct Status;  // null means success
struct MemoryInfo;
struct Session;
struct SessionOptions;
struct Value;
struct RunOptions;
struct Api;

enum LoggingLevel : int { kVerbose = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };
enum ElementType : int { kFloat = 1, kInt64 = 7 };
enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message) noexcept;

struct ApiBase {
    const Api* (*get_api)(uint32_t version) noexcept;
    const char* (*get_version_string)() noexcept;
};
using GetApiBaseFn = const ApiBase* (*)() noexcept;
inline constexpr const char* kGetApiBaseSymbol = "OrtGetApiBase";

// The entries we call, read from the table of kApiVersion.
struct Functions {
    const char* (*GetErrorMessage)(const Status*) noexcept;
    Status* (*CreateEnvWithCustomLogger)(LoggingFunction, void* param, int level, const char* logid,
                                         Env** out) noexcept;
    Status* (*CreateSessionFromArray)(const Env*, const void* model, std::size_t model_len, const SessionOptions*,
                                      Session** out) noexcept;
    Status* (*Run)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                   std::size_t input_len, const char* const* output_names, std::size_t output_len,
                   Value** outputs) noexcept;
    Status* (*CreateSessionOptions)(SessionOptions** out) noexcept;
    Status* (*SetIntraOpNumThreads)(SessionOptions*, int) noexcept;
    Status* (*SetInterOpNumThreads)(SessionOptions*, int) noexcept;
    Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t data_len,
                                              const int64_t* shape, std::size_t shape_len, int type,
                                              Value** out) noexcept;
    Status* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, MemoryInfo** out) noexcept;
    void (*ReleaseEnv)(Env*) noexcept;
    void (*ReleaseStatus)(Status*) noexcept;
    void (*ReleaseMemoryInfo)(MemoryInfo*) noexcept;
    void (*ReleaseSession)(Session*) noexcept;
    void (*ReleaseValue)(Value*) noexcept;
    void (*ReleaseSessionOptions)(SessionOptions*) noexcept;
};

// Positions of those entries in the table.
namespace slot {
inline constexpr std::size_t GetErrorMessage = 2;
inline constexpr std::size_t CreateEnvWithCustomLogger = 4;
inline constexpr std::size_t CreateSessionFromArray = 8;
inline constexpr std::size_t Run = 9;
inline constexpr std::size_t CreateSessionOptions = 10;
inline constexpr std::size_t SetIntraOpNumThreads = 24;
inline constexpr std::size_t SetInterOpNumThreads = 25;
inline constexpr std::size_t CreateTensorWithDataAsOrtValue = 49;
inline constexpr std::size_t CreateCpuMemoryInfo = 69;
inline constexpr std::size_t ReleaseEnv = 92;
inline constexpr std::size_t ReleaseStatus = 93;
inline constexpr std::size_t ReleaseMemoryInfo = 94;
inline constexpr std::size_t ReleaseSession = 95;
inline constexpr std::size_t ReleaseValue = 96;
inline constexpr std::size_t ReleaseSessionOptions = 100;
}  // namespace slot

// Reads the entries above from the table that get_api returned.
Functions resolve(const Api* table);

}  // namespace lorva::engine::ort
