/*
 * Copies selected entries of the ONNX Runtime function table into a Functions struct, finding each
 * by its position.
 */
#include "onnxruntime_api.hpp"

#include <cstring>

namespace lorva::engine::ort {
namespace {

// The table is a struct of function pointers: read entry `index` as type F.
template <class F>
void read(const Api* table, std::size_t index, F& out) {
    // The offset is the index times the size of a function pointer: on a 64-bit system entry 3
    // starts at byte 24. This relies on the table holding nothing but function pointers, all of
    // one size.
    std::memcpy(&out, reinterpret_cast<const unsigned char*>(table) + index * sizeof(void (*)()), sizeof(F));
}

}  // namespace

// Each slot must be paired with the field of the matching signature; the compiler cannot check
// this, since read copies raw bytes. The table must be non-null and long enough for the highest
// slot used.
Functions resolve(const Api* table) {
    Functions f{};
    read(table, slot::GetErrorMessage, f.GetErrorMessage);
    read(table, slot::CreateEnvWithCustomLogger, f.CreateEnvWithCustomLogger);
    read(table, slot::CreateSessionFromArray, f.CreateSessionFromArray);
    read(table, slot::Run, f.Run);
    read(table, slot::CreateSessionOptions, f.CreateSessionOptions);
    read(table, slot::SetIntraOpNumThreads, f.SetIntraOpNumThreads);
    read(table, slot::SetInterOpNumThreads, f.SetInterOpNumThreads);
    read(table, slot::CreateTensorWithDataAsOrtValue, f.CreateTensorWithDataAsOrtValue);
    read(table, slot::CreateCpuMemoryInfo, f.CreateCpuMemoryInfo);
    read(table, slot::ReleaseEnv, f.ReleaseEnv);
    read(table, slot::ReleaseStatus, f.ReleaseStatus);
    read(table, slot::ReleaseMemoryInfo, f.ReleaseMemoryInfo);
    read(table, slot::ReleaseSession, f.ReleaseSession);
    read(table, slot::ReleaseValue, f.ReleaseValue);
    read(table, slot::ReleaseSessionOptions, f.ReleaseSessionOptions);
    return f;
}

}  // namespace lorva::engine::ort
