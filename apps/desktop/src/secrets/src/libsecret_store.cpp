// The Secret Service through libsecret. Items carry the attributes "service"
// and "account" (as `secret-tool` shows them) under a schema whose name is
// not matched, so items written by other tools with the same attributes are
// found too.
#include <libsecret/secret.h>

#include "lorva/secrets/secret_store.hpp"

namespace lorva::secrets {
namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "me.lorva.desktop.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

// No bus or nobody owning org.freedesktop.secrets: the item cannot be
// addressed at all. Anything else is a failure of the store itself.
std::unexpected<SecretError> to_error(GError* error) {
    SecretError out;
    out.text = error && error->message ? error->message : "secret service error";
    bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                                 error->domain == G_SPAWN_ERROR);
    out.kind = unreachable ? SecretError::Kind::Unavailable : SecretError::Kind::Failed;
    if (error) g_error_free(error);
    return std::unexpected(std::move(out));
}

struct Attributes {
    GHashTable* table;
    std::string service;
    std::string account;
    Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class LibsecretStore final : public SecretStore {
public:
    std::expected<std::optional<SecretString>, SecretError> lookup(std::string_view service,
                                                                   std::string_view account) override {
        Attributes attrs(service, account);
        GError* error = nullptr;
        // A locked item reads as no item at all through the lookup below, so
        // the items are looked at first, without unlocking (and prompting).
        GList* items = secret_service_search_sync(nullptr, schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
        if (error) return to_error(error);
        bool unlocked = false;
        const bool any = items != nullptr;
        for (GList* i = items; i; i = i->next) unlocked = unlocked || !secret_item_get_locked(SECRET_ITEM(i->data));
        g_list_free_full(items, g_object_unref);
        if (!any) return std::optional<SecretString>();
        if (!unlocked) return std::unexpected(SecretError{SecretError::Kind::Locked, "the keyring is locked"});

        gchar* password = secret_password_lookupv_sync(schema(), attrs.table, nullptr, &error);
        if (error) return to_error(error);
        std::optional<SecretString> out;
        if (password) {
            out.emplace(std::string(password));
            secret_password_free(password);  // wipes before freeing
        }
        return out;
    }

    std::expected<void, SecretError> store(std::string_view service, std::string_view account,
                                           std::string_view label, std::string_view secret) override {
        Attributes attrs(service, account);
        std::string label_text(label);
        std::string secret_copy(secret);
        GError* error = nullptr;
        gboolean ok = secret_password_storev_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                                  secret_copy.c_str(), nullptr, &error);
        wipe(secret_copy);
        if (error) return to_error(error);
        if (!ok) return std::unexpected(SecretError{SecretError::Kind::Failed, "the secret service did not store the item"});
        return {};
    }

    std::expected<void, SecretError> clear(std::string_view service, std::string_view account) override {
        Attributes attrs(service, account);
        GError* error = nullptr;
        gboolean removed = secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
        if (error) return to_error(error);
        // libsecret says FALSE without an error when nothing matched.
        if (!removed) return std::unexpected(SecretError{SecretError::Kind::Failed, "no such item in the keyring"});
        return {};
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_system_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace lorva::secrets
