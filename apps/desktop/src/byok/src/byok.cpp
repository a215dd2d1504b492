/*
 * Keeps each provider's key as one item of the secret store, addressed by kService and the
 * provider name, and turns store errors into message texts. The Keychain methods do not call
 * is_known(), so checking names is left to the caller.
 */
#include "lorva/byok/byok.hpp"

#include <algorithm>

namespace lorva::byok {

bool is_known(std::string_view provider) {
    return std::ranges::find(kProviders, provider) != kProviders.end();
}

bool Keychain::keychain_has(std::string_view provider) {
    // A failed lookup also gives false, the same as no stored key.
    auto item = store_->lookup(kService, provider);
    return item && item->has_value();
}

Status Keychain::keychain_set(std::string_view provider, std::string_view key) {
    auto written = store_->store(kService, provider, "Lorva provider key (" + std::string(provider) + ")", key);
    if (written) return {};
    if (written.error().kind == secrets::SecretError::Kind::Unavailable)
        return fail("system keyring: " + written.error().text);
    return fail("keychain write for " + std::string(provider) + ": " + written.error().text);
}

void Keychain::keychain_delete(std::string_view provider) { (void)store_->clear(kService, provider); }

void Keychain::remove_all() {
    for (auto provider : kProviders) keychain_delete(provider);
}

}  // namespace lorva::byok
