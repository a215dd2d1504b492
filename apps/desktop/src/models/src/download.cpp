#include "lorva/models/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "lorva/log.hpp"
#include "lorva/models/build_settings.hpp"
#include "lorva/thread.hpp"
#include "lorva/utf8.hpp"

namespace lorva::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "models";

// The process-wide list of running downloads: `IN_FLIGHT` and the threads.
// Never destroyed: its threads are joined by `stop_downloads` at quit.
struct Downloads {
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::set<std::string, std::less<>> in_flight;
    std::map<std::string, std::jthread, std::less<>> threads;
};

Downloads& downloads() {
    static auto* list = new Downloads;
    return *list;
}

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

// The path in double quotes with quotes, backslashes and control characters
// escaped.
std::string quoted(const fs::path& path) { return nlohmann::json(display(path)).dump(); }

struct EvpMd {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~EvpMd() { EVP_MD_CTX_free(ctx); }
};

// The file being written; closed (once) when it goes.
struct PartFile {
    int fd = -1;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
    }
    Status close() {
        if (::close(std::exchange(fd, -1)) != 0) return fail("write: " + std::string(std::strerror(errno)));
        return {};
    }
};

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write: " + std::string(std::strerror(errno)));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void send(const Source& source, DownloadProgress progress) {
    if (source.emit) source.emit(progress);
}

void run_download(const std::shared_ptr<const Source>& source, const Model& model, const fs::path& destination) {
    auto fetched = fetch(*source, model, destination);
    if (downloads().stopping) {
        // The application is going: nothing reaches the windows or the log.
        std::error_code ignored;
        fs::remove(partial_path(destination), ignored);
        release(model.id);
        return;
    }
    if (!fetched) {
        log::warn(kLog, "model download failed", {{"model", model.id}, {"error", fetched.error()}});
        std::error_code ignored;
        fs::remove(partial_path(destination), ignored);
    }
    release(model.id);
    send(*source, {.id = std::string(model.id),
                   .received_bytes = fetched ? *fetched : 0,
                   .total_bytes = model.size_bytes,
                   .done = true,
                   .error = fetched ? std::nullopt : std::optional(fetched.error())});
}

}  // namespace

nlohmann::ordered_json to_json(const ModelStatus& status) {
    return {{"id", status.id},
            {"name", status.name},
            {"sizeBytes", status.size_bytes},
            {"downloaded", status.downloaded},
            {"path", display(status.path)}};
}

std::vector<ModelStatus> list_status(const std::optional<fs::path>& data_dir) {
    std::vector<ModelStatus> rows;
    for (const auto& model : kCatalogue) {
        auto path = path_for(data_dir, model);
        const bool present = is_present(path, model.size_bytes);
        rows.push_back({.id = std::string(model.id),
                        .name = std::string(model.name),
                        .size_bytes = model.size_bytes,
                        .downloaded = present,
                        .path = std::move(path)});
    }
    return rows;
}

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    nlohmann::ordered_json out{{"id", progress.id},
                               {"receivedBytes", progress.received_bytes},
                               {"totalBytes", progress.total_bytes},
                               {"done", progress.done}};
    if (progress.error) out["error"] = *progress.error;
    return out;
}

void emit(shell::Shell& shell, const DownloadProgress& progress) {
    if (auto sent = shell.emit_all("model_download", to_json(progress)); !sent)
        log::warn(kLog, "model_download event not delivered", {{"error", sent.error()}});
}

std::string_view builtin_base() { return build::kBase; }

fs::path partial_path(const fs::path& destination) {
    auto part = destination;
    part.replace_extension("part");
    return part;
}

namespace {

std::string size_mismatch(std::uint64_t got_bytes, const Model& model) {
    return "size mismatch: got " + std::to_string(got_bytes) + " bytes, expected " + std::to_string(model.size_bytes);
}

}  // namespace

Result<std::uint64_t> fetch(const Source& source, const Model& model, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail("create models dir: " + ec.message());

    const auto part_path = partial_path(destination);
    std::string base = source.base;
    while (base.ends_with('/')) base.pop_back();
    const std::string url = base + "/" + std::string(model.file);

    EvpMd sha;
    if (!sha.ctx || EVP_DigestInit_ex(sha.ctx, EVP_sha256(), nullptr) != 1) return fail("sha256: cannot start");
    PartFile part;
    std::uint64_t received = 0;
    std::uint64_t total = model.size_bytes;
    auto last_event = source.clock->monotonic();

    net::StreamHandlers handlers{
        .on_head = [&](const net::StreamHead& head) -> Status {
            if (head.status >= 400) return fail("GET " + url + ": HTTP status " + std::to_string(head.status));
            // More than the catalogue's size can never be the model: refused
            // before a byte is written.
            if (head.content_length && *head.content_length > model.size_bytes)
                return fail("size mismatch: the server announces " + std::to_string(*head.content_length) +
                            " bytes, expected " + std::to_string(model.size_bytes));
            total = head.content_length.value_or(model.size_bytes);
            part.fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (part.fd < 0) return fail("create " + quoted(part_path) + ": " + std::strerror(errno));
            return {};
        },
        .on_piece = [&](std::string_view piece) -> Status {
            // A server that sends on past the catalogue's size is stopped at
            // once, not read to its end.
            if (piece.size() > model.size_bytes - received) return fail(size_mismatch(received + piece.size(), model));
            if (auto written = write_all(part.fd, piece); !written) return written;
            EVP_DigestUpdate(sha.ctx, piece.data(), piece.size());
            received += piece.size();
            const auto now = source.clock->monotonic();
            if (now - last_event >= kProgressEvery) {
                send(source, {.id = std::string(model.id), .received_bytes = received, .total_bytes = total});
                last_event = now;
            }
            return {};
        },
    };
    const net::StreamRequest request{
        .url = url,
        .headers = {},
        .stall_timeout = source.stall_limit,
        .piece_bytes = kReadBytes,
        .cancel = &downloads().stopping};
    auto got = source.client.get_stream(request, handlers);
    if (!got) {
        // A server that goes quiet fails the same way before and after its
        // head: the transfer received nothing.
        if (got.error().stalled) return fail("read: " + got.error().text);
        switch (got.error().kind) {
        case net::StreamError::Kind::Request: return fail("GET " + url + ": " + got.error().text);
        case net::StreamError::Kind::Read: return fail("read: " + got.error().text);
        case net::StreamError::Kind::Stopped: return fail(std::move(got.error().text));
        }
    }
    if (part.fd < 0) return fail("GET " + url + ": no answer");
    if (auto closed = part.close(); !closed) return fail(closed.error());

    if (received != model.size_bytes) {
        fs::remove(part_path, ec);
        return fail(size_mismatch(received, model));
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(sha.ctx, digest.data(), &digest_size);
    const std::string actual = hex(digest);
    if (actual != model.sha256) {
        fs::remove(part_path, ec);
        return fail("checksum mismatch: " + actual + " != " + std::string(model.sha256));
    }
    fs::rename(part_path, destination, ec);
    if (ec) return fail("rename into place: " + ec.message());
    return received;
}

Status download(std::shared_ptr<const Source> source, std::string_view id, const std::optional<fs::path>& data_dir) {
    const Model* model = find(id);
    if (!model) return fail("unknown model " + std::string(id));
    return download(std::move(source), *model, path_for(data_dir, *model));
}

Status download(std::shared_ptr<const Source> source, const Model& model, fs::path destination) {
    if (is_present(destination, model.size_bytes)) {
        send(*source, {.id = std::string(model.id),
                       .received_bytes = model.size_bytes,
                       .total_bytes = model.size_bytes,
                       .done = true});
        return {};
    }
    auto& list = downloads();
    if (list.stopping) return fail("the application is closing");
    std::jthread finished;  // the model's previous thread, joined outside the lock
    {
        std::lock_guard lock(list.lock);
        if (!list.in_flight.emplace(model.id).second) return {};  // its events serve this caller too
        if (auto old = list.threads.find(model.id); old != list.threads.end()) {
            finished = std::move(old->second);
            list.threads.erase(old);
        }
    }
    if (finished.joinable()) finished.join();
    try {
        // Started under the lock: the thread cannot release its id before it
        // is listed, so no later download can list a thread of its own first
        // and have it joined here, under the lock the thread needs to end.
        std::lock_guard lock(list.lock);
        list.threads.insert_or_assign(std::string(model.id),
                                      spawn_named("lorva-model-" + std::string(model.id),
                                                  [source, &model, destination = std::move(destination)] {
                                                      run_download(source, model, destination);
                                                  }));
    } catch (const std::system_error& error) {
        release(model.id);
        return fail(error.what());
    }
    return {};
}

void stop_downloads() {
    auto& list = downloads();
    list.stopping = true;
    std::map<std::string, std::jthread, std::less<>> threads;
    {
        std::lock_guard lock(list.lock);
        threads.swap(list.threads);
    }
    // Each transfer notices within about a second; the joins happen here.
    threads.clear();
}

void release(std::string_view id) {
    auto& list = downloads();
    std::lock_guard lock(list.lock);
    if (auto it = list.in_flight.find(id); it != list.in_flight.end()) list.in_flight.erase(it);
}

Status delete_model(const std::optional<fs::path>& data_dir, std::string_view id) {
    const Model* model = find(id);
    if (!model) return fail("unknown model " + std::string(id));
    const auto destination = path_for(data_dir, *model);
    for (const auto& path : {destination, partial_path(destination)}) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        if (!fs::remove(path, ec) && ec) return fail("delete " + display(path) + ": " + ec.message());
    }
    return {};
}

}  // namespace lorva::models
