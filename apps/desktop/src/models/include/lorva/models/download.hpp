// Getting and removing the speech models: each download streams into the
// model's ".part" file beside it, hashing on the fly, and only a file of the
// catalogue size and digest is renamed into place. Progress reaches the
// windows as "model_download" events.
//
// Threads and locks:
// - `download` returns at once; the transfer runs on a thread of its own,
//   "lorva-model-<id>" (the system sees it cut to 15 bytes), at most one per
//   model id in the process (`IN_FLIGHT`, one lock held only to test and add
//   or to remove an id, and to start and list the thread). Its events are
//   emitted from that thread. The thread belongs to the process-wide list of
//   downloads; it is joined before the next download of the same model
//   starts, or by `stop_downloads` at quit.
// - `fetch` and `delete_model` block the calling thread; `fetch` waits on the
//   network with no overall limit, but gives up after `stall_limit` without a
//   byte.
// - The `Model` given to `download` must outlive its thread: the catalogue's
//   entries always do.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/models/models.hpp"
#include "lorva/net/http.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::models {

// One row of `models_status`.
struct ModelStatus {
    std::string id;
    std::string name;
    std::uint64_t size_bytes = 0;
    bool downloaded = false;
    std::filesystem::path path;
};
// {"id", "name", "sizeBytes", "downloaded", "path"}; the path as UTF-8 with
// invalid bytes replaced.
nlohmann::ordered_json to_json(const ModelStatus& status);

// Every catalogue model, in catalogue order.
std::vector<ModelStatus> list_status(const std::optional<std::filesystem::path>& data_dir);

// The payload of "model_download".
struct DownloadProgress {
    std::string id;
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool done = false;
    std::optional<std::string> error;  // only when the download failed
};
// {"id", "receivedBytes", "totalBytes", "done"} and "error" when there is one.
nlohmann::ordered_json to_json(const DownloadProgress& progress);

// Sends "model_download" to every window; a failure is logged as a warning
// ("model_download event not delivered") and the download goes on.
void emit(shell::Shell& shell, const DownloadProgress& progress);

// The model repository's address as built in (LORVA_MODELS_BASE).
std::string_view builtin_base();

inline constexpr std::size_t kReadBytes = 256 * 1024;
inline constexpr std::chrono::milliseconds kProgressEvery{250};

// Where downloads come from and where their events go.
struct Source {
    net::Client client{net::ClientSettings{}};
    std::string base{builtin_base()};  // files are at base + "/" + file name
    std::shared_ptr<Clock> clock = real_clock();  // paces the progress events
    // A transfer that receives nothing for this long fails with "read: …".
    std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
    std::function<void(const DownloadProgress&)> emit;  // may be empty
};

// Downloads `model` to `destination` on the calling thread and returns the
// number of bytes received. Emits progress (not the final event). On failure
// the partial file may be left behind; `download` removes it.
Result<std::uint64_t> fetch(const Source& source, const Model& model, const std::filesystem::path& destination);

// The command: the catalogue model `id` to its place under `data_dir`.
// Fails with "unknown model {id}" or when the thread cannot start.
Status download(std::shared_ptr<const Source> source, std::string_view id,
                const std::optional<std::filesystem::path>& data_dir);
// The same for any model entry and destination.
Status download(std::shared_ptr<const Source> source, const Model& model, std::filesystem::path destination);

// Takes the id out of `IN_FLIGHT`.
void release(std::string_view id);

// At quit: ends every running download (within about a second each, its
// partial file removed, no event and no log record) and joins its thread;
// later downloads fail with "the application is closing". Blocks the caller.
void stop_downloads();

// Removes the model's file, then its partial file, skipping those that do not
// exist. Fails with "unknown model {id}" or "delete {path}: {reason}".
Status delete_model(const std::optional<std::filesystem::path>& data_dir, std::string_view id);

// The partial file that goes with a model's path: its extension becomes "part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace lorva::models
