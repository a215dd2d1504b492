// Keyring items of provider keys, over the memory store.
#include <gtest/gtest.h>

#include "lorva/byok/byok.hpp"

namespace lorva::byok {
namespace {

// Walks one store through set, delete and sign-out. The "mistral" item goes in through the store
// itself, under the same service name, to show that remove_all is limited to the providers in
// kProviders.
TEST(Keychain, ItemsPerProviderAndSignOutRemovesEveryKnownOne) {
    auto store = std::make_shared<secrets::MemorySecretStore>();
    Keychain keychain(store);
    for (auto provider : kProviders) ASSERT_TRUE(keychain.keychain_set(provider, "k-" + std::string(provider)));
    ASSERT_TRUE(store->store(kService, "mistral", "x", "m"));  // a provider this build does not know
    EXPECT_TRUE(keychain.keychain_has("groq"));
    auto item = store->lookup(kService, "groq");
    // Two checks: the lookup succeeded, and it found an item.
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->view(), "k-groq");

    keychain.keychain_delete("groq");
    keychain.keychain_delete("groq");  // already gone: ignored
    EXPECT_FALSE(keychain.keychain_has("groq"));

    // "groq" is already deleted here, so this also covers a sign-out with one item missing.
    keychain.remove_all();
    for (auto provider : kProviders) EXPECT_FALSE(keychain.keychain_has(provider)) << provider;
    EXPECT_TRUE(keychain.keychain_has("mistral"));
}

// A failed write returns an error with the keyring's reason, while keychain_has has no error to
// give and answers false.
TEST(Keychain, AnUnreachableKeyringIsNamed) {
    auto store = std::make_shared<secrets::MemorySecretStore>();
    store->set_unavailable(true);
    Keychain keychain(store);
    auto written = keychain.keychain_set("openai", "k");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "system keyring: secret service unavailable");
    EXPECT_FALSE(keychain.keychain_has("openai"));
}

}  // namespace
}  // namespace lorva::byok
