#include "lorva/lib/commands/updates.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"
#include "lorva/shell/app_context.hpp"
#include "lorva/version.hpp"

namespace lorva::lib {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLog = "updater";

Result<updater::Updater> production_updater(const AppState& state) {
    auto context = shell::create_app_context();
    if (!context) return fail(context.error());
    auto key = updater::public_key_from_context(context->updater.value("pubkey", std::string()));
    if (!key) return fail(key.error());
    // The context has been checked to list at least one address.
    return updater::Updater::create({.manifest_url = context->updater["endpoints"][0].get<std::string>(),
                                     .public_key = std::move(*key),
                                     .running_version = std::string(kVersion),
                                     .installed = updater::running_program(),
                                     .http = net::ClientSettings::from(state.config)});
}

}  // namespace

Reply check_update_with(const Result<updater::Updater>& updater) {
    if (!updater) return fail(updater.error());
    auto update = updater->check();
    ordered_json none{{"available", false}, {"version", nullptr}, {"notes", nullptr}};
    if (!update) {
        if (update.error().kind == updater::CheckError::Kind::NoValidRelease) return none;
        return fail(update.error().text);
    }
    if (!*update) return none;
    const auto& u = **update;
    return ordered_json{{"available", true},
                        {"version", u.version},
                        {"notes", u.notes ? ordered_json(*u.notes) : ordered_json(nullptr)}};
}

Reply install_update_with(const Result<updater::Updater>& updater, const std::function<void()>& restart) {
    if (!updater) return fail(updater.error());
    auto update = updater->check();
    if (!update) return fail(update.error().text);
    if (!*update) return fail("no update available");
    std::uint64_t downloaded = 0;
    auto installed = updater->download_and_install(
        **update,
        [&](std::size_t piece, std::optional<std::uint64_t> total) {
            downloaded += piece;
            log::Fields fields{{"downloaded", downloaded}};
            if (total) fields.emplace_back("total", *total);
            log::debug(kLog, "update download", std::move(fields));
        },
        [] { log::info(kLog, "update downloaded, installing"); });
    if (!installed) return fail(installed.error());
    if (restart) restart();
    return ordered_json(nullptr);
}

Reply check_update(AppState& state, const json&) { return check_update_with(production_updater(state)); }

Reply install_update(AppState& state, const json&) {
    return install_update_with(production_updater(state), [&state] {
        if (state.shell) state.shell->restart();
    });
}

}  // namespace lorva::lib
