/*
 * Drives an update from the manifest to the replaced program. The check fetches and reads the
 * manifest and offers an update only if its version ranks above the running one. The install step
 * takes that offer, downloads the bundle, and writes it only after its signature and the version
 * in its trusted comment have been confirmed. Settings, key and HTTP client are fixed at creation.
 */
#include "lorva/updater/updater.hpp"

#include <nlohmann/json.hpp>

#include "install.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/utf8.hpp"

namespace lorva::updater {
namespace {

// 1 MiB, the largest manifest body the check asks for.
constexpr std::size_t kManifestCap = std::size_t{1} << 20;

std::unexpected<CheckError> no_valid_release() {
    return std::unexpected(CheckError{CheckError::Kind::NoValidRelease, std::string(kNoValidRelease)});
}

// Gives null both for a missing key and for a value of the wrong type. The pointer leads into the
// object, so it is valid only while the parsed document lives.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key, bool (nlohmann::json::*is)() const) {
    auto it = object.find(key);
    return it != object.end() && ((*it).*is)() ? &*it : nullptr;
}

// The manifest's offer, or nothing when it is not a manifest this build reads.
std::optional<Update> read_manifest(std::string_view text) {
    // With exceptions off, bad JSON gives a discarded value, which the object test below rejects.
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    const auto* version = member(root, "version", &nlohmann::json::is_string);
    const auto* platforms = member(root, "platforms", &nlohmann::json::is_object);
    if (!version || !platforms) return std::nullopt;
    const auto* platform = member(*platforms, kPlatform, &nlohmann::json::is_object);
    if (!platform) return std::nullopt;
    const auto* url = member(*platform, "url", &nlohmann::json::is_string);
    const auto* signature = member(*platform, "signature", &nlohmann::json::is_string);
    if (!url || !signature) return std::nullopt;
    Update update{version->get<std::string>(), std::nullopt, url->get<std::string>(), signature->get<std::string>()};
    if (auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
        // Notes may be absent or null, but any other type spoils the whole manifest.
        if (!notes->is_string()) return std::nullopt;
        update.notes = notes->get<std::string>();
    }
    return update;
}

}  // namespace

Result<std::string> public_key_from_context(std::string_view pubkey) {
    const auto text = utf8::trim(pubkey);
    if (text.empty()) return std::string();
    auto file = byok::base64_decode(text);
    if (!file) return fail("update public key: not base64");
    return std::move(*file);
}

std::filesystem::path running_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

Result<Updater> Updater::create(Settings settings) {
    // A blank context key arrives here as empty text, so it reads as not configured rather than as
    // a parse error.
    if (settings.public_key.empty()) return fail("updates are not configured in this build");
    auto key = parse_public_key(settings.public_key);
    if (!key) return fail(key.error());
    return Updater(std::move(settings), *key);
}

// Every failure here, from an empty address to an unreadable version on either side, becomes the
// same NoValidRelease error.
std::expected<std::optional<Update>, CheckError> Updater::check() const {
    if (settings_.manifest_url.empty()) return no_valid_release();
    net::Request request{.method = "GET", .url = settings_.manifest_url};
    request.max_body_bytes = kManifestCap;
    auto response = http_.send(request);
    if (!response || response->status != 200) return no_valid_release();
    auto update = read_manifest(response->body);
    if (!update) return no_valid_release();
    auto order = compare_versions(update->version, settings_.running_version);
    if (!order) return no_valid_release();
    // A success holding no update, not an error: offering 0.2.0 to a running 0.2.0 compares as 0
    // and ends here.
    if (*order <= 0) return std::nullopt;
    return update;
}

Status Updater::download_and_install(const Update& update, const OnChunk& on_chunk,
                                     const std::function<void()>& on_done) const {
    if (auto allowed = may_replace(settings_.installed); !allowed) return allowed;
    auto bundle = download(http_, update.url, settings_, on_chunk);
    if (!bundle) return fail(bundle.error());
    // Runs before the signature check, so it means the bytes have arrived, not that they were
    // accepted.
    if (on_done) on_done();
    // Only the exact bytes checked here are written in place.
    auto trusted = verify(key_, update.signature, *bundle);
    if (!trusted) return fail(trusted.error());
    // Uses the comment returned by verify, so the version is compared with signed text.
    if (!names_version(*trusted, update.version))
        return fail("update signature: the signed bundle is not version " + update.version);
    return replace_program(settings_.installed, *bundle);
}

}  // namespace lorva::updater
