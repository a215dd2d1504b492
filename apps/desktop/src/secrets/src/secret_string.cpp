#include <cstring>

#include "lorva/secrets/secret_store.hpp"

namespace lorva::secrets {

void wipe(std::string& s) {
    if (!s.empty()) {
        // A volatile pointer keeps the stores from being dropped as dead writes.
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
    s.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        value_ = std::move(other.value_);
        other.wipe();
    }
    return *this;
}

void SecretString::wipe() { secrets::wipe(value_); }

namespace {

std::unexpected<SecretError> unavailable() {
    return std::unexpected(SecretError{SecretError::Kind::Unavailable, "secret service unavailable"});
}

}  // namespace

std::expected<std::optional<SecretString>, SecretError> MemorySecretStore::lookup(std::string_view service,
                                                                                  std::string_view account) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable();
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<SecretString>();
    return std::optional<SecretString>(SecretString(it->second));
}

std::expected<void, SecretError> MemorySecretStore::store(std::string_view service, std::string_view account,
                                                          std::string_view, std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable();
    auto& slot = items_[{std::string(service), std::string(account)}];
    secrets::wipe(slot);
    slot.assign(secret);
    return {};
}

std::expected<void, SecretError> MemorySecretStore::clear(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable();
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::unexpected(SecretError{SecretError::Kind::Failed, "no such item"});
    secrets::wipe(it->second);
    items_.erase(it);
    return {};
}

void MemorySecretStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

}  // namespace lorva::secrets
