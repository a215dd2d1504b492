// The application's own updater: the release manifest, the comparison with
// the running version, the download, the signature check and the in-place
// replacement of the installed program.
//
// The manifest (JSON, unsigned) at the configured address:
//   {"version": "0.2.0", "notes": "…" or null or absent,
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<.minisig text>"}}}
// The bundle is the program itself, one file. Its minisign signature must
// come from the built-in public key, and its trusted comment must hold the
// word "version:<v>" (words split at spaces and tabs) with <v> the
// manifest's version byte for byte: the manifest is not signed, so without
// this an older signed bundle could be offered as a newer version.
//
// Threads: every operation blocks the calling thread (a command task) on
// the network or the disk; an Updater keeps no state that changes and may be
// used from any thread. Nothing is logged here; callers log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/net/http.hpp"
#include "lorva/updater/minisign.hpp"

namespace lorva::updater {

// The platform key of the manifest this build installs from.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// The one error callers recognise: the manifest could not be fetched or read.
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

struct CheckError {
    enum class Kind { NoValidRelease, Other };
    Kind kind = Kind::Other;
    std::string text;
};

struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // the bundle
    std::string signature;  // the bundle's .minisig text
};

struct Settings {
    std::string manifest_url;
    // The minisign public key text; empty means updates are not configured.
    std::string public_key;
    std::string running_version;
    // The program that an update replaces.
    std::filesystem::path installed;
    net::ClientSettings http;
    std::size_t max_bundle_bytes = std::size_t{512} << 20;
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
};

// The public key as the application context's updater entry holds it
// ("pubkey": the base64 text of a minisign public-key file) turned into the
// file's text; blank stays empty (this build does not update itself).
Result<std::string> public_key_from_context(std::string_view pubkey);

// The program running now (/proc/self/exe resolved); empty when unknown.
std::filesystem::path running_program();

// Called for every received piece with its length and the announced total
// length, when there is one.
using OnChunk = std::function<void(std::size_t piece_bytes, std::optional<std::uint64_t> total_bytes)>;

class Updater {
public:
    // Fails with "updates are not configured in this build" without a public
    // key, or with the key's parse error.
    static Result<Updater> create(Settings settings);

    // Nothing when the manifest offers no version newer than the running one.
    std::expected<std::optional<Update>, CheckError> check() const;

    // Downloads the bundle, verifies it, and replaces the installed program
    // with it through a temporary file beside it and a rename (keeping the
    // program's mode bits). `on_done` runs once the download is complete.
    // Refused before anything is fetched when the user may not replace the
    // installed program ("this installation is managed by the system: …").
    // On any failure the installed program is left as it was.
    Status download_and_install(const Update& update, const OnChunk& on_chunk,
                                const std::function<void()>& on_done) const;

private:
    Updater(Settings settings, PublicKey key) : settings_(std::move(settings)), key_(key), http_(settings_.http) {}
    Settings settings_;
    PublicKey key_;
    net::Client http_;
};

// -1, 0 or 1 as `a` is older than, as new as or newer than `b` under
// semantic versioning's precedence (build metadata ignored); nothing when
// either is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether the word "version:<version>" is among the trusted comment's words.
bool names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace lorva::updater
