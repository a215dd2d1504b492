// Secrets (token pairs, provider keys) kept by service and account name.
//
// Two implementations of one seam: the system keyring over the Secret Service
// (gnome-keyring, KWallet) and a memory store for tests and for runs where no
// Secret Service can be reached. There is no plaintext file fallback.
// All operations are blocking and safe from any thread; do not call them on
// the main thread where an unlock prompt could stall the interface.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lorva::secrets {

struct SecretError {
    enum class Kind {
        Unavailable,  // no session bus or no Secret Service: the item cannot be addressed
        Failed,       // the store answered, but the operation failed
        Locked,       // the item is there, but its collection is locked: nothing was read
    };
    Kind kind = Kind::Failed;
    std::string text;
};

// A secret copy that is overwritten with zeros when it is dropped.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string value) : value_(std::move(value)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { wipe(); }

    const std::string& view() const { return value_; }
    bool empty() const { return value_.empty(); }
    void wipe();

private:
    std::string value_;
};

// Overwrites a string's bytes in a way the optimiser keeps.
void wipe(std::string& s);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret, or an empty optional when there is no such item (not an
    // error). An item that exists only in a locked collection is the error
    // Locked; it is not unlocked (no prompt) and stays as it is.
    virtual std::expected<std::optional<SecretString>, SecretError> lookup(std::string_view service,
                                                                           std::string_view account) = 0;
    // Creates or replaces the item.
    virtual std::expected<void, SecretError> store(std::string_view service, std::string_view account,
                                                   std::string_view label, std::string_view secret) = 0;
    // Deletes the item; deleting an item that does not exist is a failure.
    virtual std::expected<void, SecretError> clear(std::string_view service, std::string_view account) = 0;
};

// The Secret Service on the session bus, through libsecret.
std::shared_ptr<SecretStore> make_system_store();

// Items in memory, for tests and runs without a Secret Service.
class MemorySecretStore final : public SecretStore {
public:
    std::expected<std::optional<SecretString>, SecretError> lookup(std::string_view service,
                                                                   std::string_view account) override;
    std::expected<void, SecretError> store(std::string_view service, std::string_view account, std::string_view label,
                                           std::string_view secret) override;
    std::expected<void, SecretError> clear(std::string_view service, std::string_view account) override;

    // For tests: make every operation fail as if no Secret Service answered.
    void set_unavailable(bool unavailable);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool unavailable_ = false;
};

}  // namespace lorva::secrets
