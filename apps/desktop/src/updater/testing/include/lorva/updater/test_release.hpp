// A release for update tests: a minisign key pair made with the real
// `minisign` tool in a temporary folder, bundles signed with it, and a
// loopback server offering a manifest and the bundle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "lorva/test_support/tool.hpp"

namespace lorva::updater::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

enum class Format { Prehashed, Legacy };

// One key pair; the secret key never leaves the temporary folder.
class SigningKey {
public:
    explicit SigningKey(std::string name = "release") : name_(std::move(name)) {
        auto [status, out] = test_support::run_tool("minisign -G -W -p " + pub().string() + " -s " + sec().string());
        EXPECT_EQ(status, 0) << out;
    }
    // The public key file's text.
    std::string public_key() const { return read_file(pub()); }
    // The .minisig text of `bytes` with this trusted comment.
    std::string sign(std::string_view bytes, const std::string& trusted_comment, Format format = Format::Prehashed) const {
        const auto file = dir_.path() / "bundle";
        write_file(file, bytes);
        auto [status, out] = test_support::run_tool(
            "minisign -S " + std::string(format == Format::Legacy ? "-l " : "") + "-s " + sec().string() + " -m " +
            file.string() + " -x " + (dir_.path() / "bundle.minisig").string() + " -t '" + trusted_comment + "'");
        EXPECT_EQ(status, 0) << out;
        return read_file(dir_.path() / "bundle.minisig");
    }

private:
    std::filesystem::path pub() const { return dir_.path() / (name_ + ".pub"); }
    std::filesystem::path sec() const { return dir_.path() / (name_ + ".key"); }
    test_support::TempDir dir_;
    std::string name_;
};

// Serves "/latest.json" (the manifest set last) and "/bundle" (the bundle
// set last, or another answer); any other path is a 404.
class ReleaseServer {
public:
    ReleaseServer()
        : server_([this](const net::testing::ReceivedRequest& r) {
              std::lock_guard lock(mutex_);
              if (r.target == "/latest.json") return net::testing::Reply{200, manifest_};
              if (r.target == "/bundle") return bundle_reply_.value_or(net::testing::Reply{200, bundle_});
              return net::testing::Reply{404, "not found"};
          }) {}

    void offer(const std::string& version, const std::string& bundle, const std::string& signature,
               const nlohmann::json& notes = nullptr) {
        nlohmann::json manifest{{"version", version},
                                {"platforms", {{"linux-x86_64", {{"url", bundle_url()}, {"signature", signature}}}}}};
        if (!notes.is_null()) manifest["notes"] = notes;
        set_manifest(manifest.dump());
        std::lock_guard lock(mutex_);
        bundle_ = bundle;
    }
    // Answers the bundle's address with `reply` instead (none: the bundle).
    void answer_bundle_with(std::optional<net::testing::Reply> reply) {
        std::lock_guard lock(mutex_);
        bundle_reply_ = std::move(reply);
    }
    void set_manifest(std::string text) {
        std::lock_guard lock(mutex_);
        manifest_ = std::move(text);
    }
    std::string manifest_url() const { return server_.url() + "/latest.json"; }
    std::string bundle_url() const { return server_.url() + "/bundle"; }
    std::size_t bundle_requests() const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.target == "/bundle";
        return n;
    }

private:
    std::mutex mutex_;
    std::string manifest_;
    std::string bundle_;
    std::optional<net::testing::Reply> bundle_reply_;
    net::testing::LoopbackServer server_;
};

}  // namespace lorva::updater::testing
