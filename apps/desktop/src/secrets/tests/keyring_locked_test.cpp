// An item in a locked collection of the test environment's real
// gnome-keyring: told apart from no item, and left as it is. The test makes a
// collection of its own (through gnome-keyring's master-password interface,
// which never prompts), so that locking it disturbs no other test.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

#include "lorva/secrets/secret_store.hpp"

namespace lorva::secrets {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kMaster = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
constexpr const char* kPassword = "lorva-locked-test";

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "me.lorva.desktop.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

// The keyring's own collection for this test, on the session bus.
class LockedCollection {
public:
    LockedCollection() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            error_ = take(error);
            return;
        }
        GVariant* opened = call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (!opened) return;
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", nullptr, &session);
        session_ = session;
        g_variant_unref(opened);

        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("Lorva locked test"));
        GVariant* created = call(kServicePath, kMaster, "CreateWithMasterPassword",
                                 g_variant_new("(a{sv}@(oayays))", &props, master()));
        if (!created) return;
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        path_ = path;
        g_variant_unref(created);
    }
    ~LockedCollection() {
        if (!path_.empty()) {
            unlock();
            if (GVariant* r = call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr)) g_variant_unref(r);
        }
        if (bus_) g_object_unref(bus_);
    }

    bool ready() const { return !path_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    bool lock() {
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&objects, "o", path_.c_str());
        GVariant* r = call(kServicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    bool unlock() {
        GVariant* r = call(kServicePath, kMaster, "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", path_.c_str(), master()));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }

private:
    static std::string take(GError* error) {
        std::string text = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        return text;
    }
    GVariant* master() const {
        const std::string password = kPassword;
        return g_variant_new("(o@ay@ays)", session_.c_str(),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                             "text/plain");
    }
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, kSecrets, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!r) error_ = std::string(method) + ": " + take(error);
        return r;
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
    std::string error_;
};

TEST(KeyringLocked, ALockedItemIsToldApartFromNoItemAndLeftAlone) {
    LockedCollection collection;
    ASSERT_TRUE(collection.ready()) << "no keyring collection of our own: " << collection.error();

    const std::string service = "me.lorva.desktop.test.locked";
    const std::string account = "tokens";
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    gboolean stored = secret_password_storev_sync(schema(), attrs, collection.path().c_str(), "Lorva locked test",
                                                  R"({"access":"a","refresh":"r"})", nullptr, &error);
    g_hash_table_unref(attrs);
    ASSERT_TRUE(stored) << (error ? error->message : "");

    auto store = make_system_store();
    auto open = store->lookup(service, account);
    ASSERT_TRUE(open && *open) << (open ? "no item" : open.error().text);

    ASSERT_TRUE(collection.lock()) << collection.error();
    auto locked = store->lookup(service, account);
    ASSERT_FALSE(locked) << "a locked item read as " << (*locked ? "a value" : "no item");
    EXPECT_EQ(locked.error().kind, SecretError::Kind::Locked);
    EXPECT_NE(locked.error().text.find("locked"), std::string::npos) << locked.error().text;
    // No item at all is still no item, not a locked one.
    auto missing = store->lookup(service, "nobody");
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(collection.unlock()) << collection.error();
    auto again = store->lookup(service, account);
    ASSERT_TRUE(again && *again) << (again ? "no item" : again.error().text);
    EXPECT_EQ((*again)->view(), R"({"access":"a","refresh":"r"})");
}

}  // namespace
}  // namespace lorva::secrets
