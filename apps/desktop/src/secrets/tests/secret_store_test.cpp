// The keyring store against the test environment's real gnome-keyring; the
// memory store against the same expectations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "lorva/secrets/secret_store.hpp"
#include "lorva/secrets/without_keyring.hpp"

namespace lorva::secrets {
namespace {

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

void round_trip(SecretStore& store, const std::string& account) {
    const std::string service = "me.lorva.desktop.test";
    store.clear(service, account);  // leftovers of an earlier run

    auto missing = store.lookup(service, account);
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(store.store(service, account, "Lorva test", "{\"access\":\"a\",\"refresh\":\"r\"}"));
    ASSERT_TRUE(store.store(service, account, "Lorva test", "replaced"));
    auto found = store.lookup(service, account);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->view(), "replaced");
    // Another account of the same service is a different item.
    auto other = store.lookup(service, account + "-other");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);

    ASSERT_TRUE(store.clear(service, account));
    auto again = store.clear(service, account);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, SecretError::Kind::Failed);
    auto gone = store.lookup(service, account);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST(SecretStore, MemoryRoundTrip) {
    MemorySecretStore store;
    round_trip(store, "tokens");
    store.set_unavailable(true);
    auto r = store.lookup("s", "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretError::Kind::Unavailable);
}

TEST(SecretStore, KeyringRoundTrip) {
    ASSERT_TRUE(have_session_bus()) << "no session bus: run inside scripts/with-testenv";
    auto store = make_system_store();
    round_trip(*store, "tokens");
}

TEST(SecretStore, KeyringItemsWrittenByOtherToolsAreFound) {
    ASSERT_TRUE(have_session_bus()) << "no session bus: run inside scripts/with-testenv";
    ASSERT_EQ(std::system("printf 'from-tool' | secret-tool store --label=x service me.lorva.desktop.test account tool"), 0);
    auto store = make_system_store();
    auto found = store->lookup("me.lorva.desktop.test", "tool");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->view(), "from-tool");
    EXPECT_TRUE(store->clear("me.lorva.desktop.test", "tool"));
}

// Runs in a child with a session bus address that leads nowhere: libsecret
// keeps its connection per process, so the parent cannot test this itself.
TEST(SecretStore, UnreachableBusIsUnavailable) {
    if (testing::in_child_without_keyring()) {
        auto store = make_system_store();
        auto r = store->lookup("me.lorva.desktop.test", "tokens");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, SecretError::Kind::Unavailable) << r.error().text;
        auto w = store->store("me.lorva.desktop.test", "tokens", "x", "y");
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().kind, SecretError::Kind::Unavailable) << w.error().text;
        return;
    }
    EXPECT_EQ(testing::rerun_without_keyring("SecretStore.UnreachableBusIsUnavailable"), 0);
}

}  // namespace
}  // namespace lorva::secrets
