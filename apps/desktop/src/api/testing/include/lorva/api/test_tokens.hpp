// Test helpers for code that talks to the service through `ApiClient`: a
// keyring in memory from which a client starts signed in or signed out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lorva/api/client.hpp"
#include "lorva/secrets/secret_store.hpp"

namespace lorva::api::testing {

// A memory keyring whose token item holds `item` as it is (none: no item).
inline std::shared_ptr<secrets::MemorySecretStore> store_with(std::optional<std::string> item) {
    auto store = std::make_shared<secrets::MemorySecretStore>();
    if (item) (void)store->store(kTokensService, kTokensAccount, "x", *item);
    return store;
}

// A memory keyring holding the pair {"access":"a","refresh":"r"}.
inline std::shared_ptr<secrets::MemorySecretStore> signed_in_store() {
    return store_with(R"({"access":"a","refresh":"r"})");
}

}  // namespace lorva::api::testing
