// The provider-key commands against a scripted loopback service, with a memory
// keyring and with the test environment's real one.
#include "lorva/lib/commands/byok.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "loopback_server.hpp"
#include "lorva/api/provider_keys.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/byok/unseal.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"
#include "lorva/secrets/without_keyring.hpp"

namespace lorva::lib {
namespace {

using byok::base64_decode;
using byok::base64_encode;
using byok::Keychain;
using byok::kService;
using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using nlohmann::json;
using Client = std::shared_ptr<api::ApiClient>;

// The commands as the table calls them, with `client` and `keychain` in the
// state.
lib::Reply call(Command command, Client client, const Keychain& keychain, const json& args) {
    // The state is fresh on each call, so what carries over from one command to the next is only
    // what the client and the keychain reach: the service and the shared secret store.
    AppState state;
    state.api = std::move(client);
    state.keychain = keychain;
    return command(state, args);
}
lib::Reply set_key(Client client, const Keychain& keychain, const std::string& provider, const std::string& key) {
    return call(byok_set_key, std::move(client), keychain, {{"provider", provider}, {"key", key}});
}
lib::Reply list(Client client, const Keychain& keychain) {
    return call(byok_list, std::move(client), keychain, json::object());
}
lib::Reply delete_key(Client client, const Keychain& keychain, const std::string& provider) {
    return call(byok_delete_key, std::move(client), keychain, {{"provider", provider}});
}

// One scripted service and one memory keyring per test. Tests change `alg`, `put_status` or
// `listed` to steer the replies. The server's handler reads those members, so they are declared
// before it: they exist before it can be called and are destroyed after it.
struct Fixture {
    byok::testing::ServiceKey service_key;
    std::string alg = std::string(api::kEnvelopeAlg);
    int put_status = 200;
    json listed = json{{"keys", json::array()}};
    // The handler keeps a pointer to this fixture, so the fixture must stay where it was built for
    // as long as the server runs.
    LoopbackServer server{[this](const ReceivedRequest& r) { return answer(r); }};
    std::shared_ptr<secrets::MemorySecretStore> store = std::make_shared<secrets::MemorySecretStore>();
    Keychain keychain{store};

    Reply answer(const ReceivedRequest& r) {
        if (r.target == "/byok/pubkey")
            return {200, json{{"alg", alg}, {"public_key", base64_encode(service_key.public_raw)}}.dump()};
        // `listed` is read on every request, so a test can replace it between two commands. A PUT
        // does not change it: an uploaded key shows up in the list only if the test puts it there.
        if (r.target == "/byok/keys" && r.method == "GET") return {200, listed.dump()};
        if (r.target == "/byok/keys" && r.method == "PUT")
            return {put_status, put_status < 400 ? R"({"hint":"…6789","updated_at":"2026-12-17T00:00:00Z"})" : "boom"};
        // Everything else, a DELETE among it, gets an empty success.
        return {204, ""};
    }

    Client signed_in() { return std::make_shared<api::ApiClient>(server.url(), api::testing::signed_in_store()); }
    // The empty store here is where the client looks for its tokens. It is separate from `store`,
    // which holds the provider keys.
    Client signed_out() {
        return std::make_shared<api::ApiClient>(server.url(), std::make_shared<secrets::MemorySecretStore>());
    }
    // A failed lookup and a missing item both come back as nullopt.
    std::optional<std::string> item(const char* provider) {
        auto found = store->lookup(kService, provider);
        return found && *found ? std::optional<std::string>((*found)->view()) : std::nullopt;
    }
};

TEST(ByokSetKey, RefusalsComeBeforeAnythingIsStored) {
    Fixture f;
    auto api = f.signed_in();
    auto out = f.signed_out();
    // Exactly the longest key allowed. The case below that appends one more character makes 513
    // and is refused.
    const std::string k512(512, 'k');
    struct Case {
        Client client;
        const char* provider;
        std::string key;
        const char* error;
    };
    // Each row has a single reason to be refused. Provider names must match exactly, in case and
    // without stray blanks, while a key is trimmed first, so one made only of whitespace counts as
    // empty.
    const Case cases[] = {
        {api, "OpenAI", "sk", "unknown provider OpenAI"},
        {api, "openai ", "sk", "unknown provider openai "},
        {api, "openai", " \t\n ", "the key is empty"},
        {api, "openai", "\xE3\x80\x80", "the key is empty"},  // ideographic space
        {api, "openai", k512 + "k", "that does not look like a provider key (over 512 characters)"},
        {out, "openai", "sk", "sign in first: the key is stored against your account"},
    };
    for (const auto& c : cases) {
        auto r = set_key(c.client, f.keychain, c.provider, c.key);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // One look after the loop covers all the cases, because items and requests would have piled
    // up. No requests at all means that not even the public key was fetched.
    EXPECT_FALSE(f.item("openai"));
    EXPECT_TRUE(f.server.requests().empty());
    // 512 characters of two bytes each still pass.
    std::string wide;
    // The length limit counts characters, not bytes: this key is 1024 bytes of UTF-8 but 512
    // characters. It is accepted and sent, so it has to follow the check that no request was made.
    for (int i = 0; i < 512; ++i) wide += "é";
    EXPECT_TRUE(set_key(api, f.keychain, "deepl", wide));
}

TEST(ByokSetKey, StoresTrimmedKeyAndUploadsWhatOnlyTheServiceOpens) {
    Fixture f;
    auto api = f.signed_in();
    // Has to be in place before the command runs, since the records checked below are those the
    // command writes.
    log::Capture capture;
    auto r = set_key(api, f.keychain, "openai", "  sk-secret-6789 \n");
    ASSERT_TRUE(r) << r.error();
    // Comparing the dumped text pins the order of the fields as well as their values. The hint and
    // the time are the ones in the scripted PUT reply.
    EXPECT_EQ(r->dump(), R"({"provider":"openai","hint":"…6789","proxy":true,"local":true,"updatedAt":"2026-12-17T00:00:00Z"})");
    EXPECT_EQ(f.item("openai"), "sk-secret-6789");

    // The public key is fetched before the upload, so the PUT is the last request.
    auto put = f.server.requests().back();
    ASSERT_EQ(put.method, "PUT");
    auto body = json::parse(put.body);
    EXPECT_EQ(body["provider"], "openai");
    auto envelope = base64_decode(body["ciphertext"].get<std::string>());
    ASSERT_TRUE(envelope);
    // Opening the envelope with the fixture's own key pair shows that the trimmed key was sealed,
    // not the text as typed.
    EXPECT_EQ(byok::testing::unseal(f.service_key, *envelope), "sk-secret-6789");

    EXPECT_EQ(capture.find("byok key configured", "byok").size(), 1u);
    for (const auto& rec : capture.records()) EXPECT_EQ(log::render(rec).find("sk-secret"), std::string::npos);

    // The list that follows shows the same row.
    f.listed = json{{"keys", json::array({json{{"provider", "openai"}, {"hint", "…6789"},
                                               {"updated_at", "2026-12-17T00:00:00Z"}}})}};
    auto rows = list(api, f.keychain);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    // Equal dumps mean the row built from the service's list and the keychain matches the one the
    // upload returned, so a page can use either.
    EXPECT_EQ((*rows)[0].dump(), r->dump());
}

TEST(ByokSetKey, ServiceFailuresKeepTheKeychainItem) {
    {
        Fixture f;
        // The mismatch shows only once the public key reply is in. By then the key is already in
        // the keychain, where it stays, and the upload is never tried.
        f.alg = "rsa-oaep";
        auto api = f.signed_in();
        auto r = set_key(api, f.keychain, "groq", "gk");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "this server uses an envelope this build does not speak (rsa-oaep)");
        EXPECT_EQ(f.item("groq"), "gk");
        for (const auto& req : f.server.requests()) EXPECT_NE(req.method, "PUT");
    }
    {
        Fixture f;
        f.put_status = 500;
        auto api = f.signed_in();
        log::Capture capture;
        auto r = set_key(api, f.keychain, "groq", "gk");
        ASSERT_FALSE(r);
        // The message is put together from the method, the path, the status and the body of the
        // reply.
        EXPECT_EQ(r.error(), "PUT /byok/keys: http 500: boom");
        EXPECT_EQ(f.item("groq"), "gk");
        auto warned = capture.find("byok: server did not accept the sealed key", "byok");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].field("provider"), "groq");
    }
}

TEST(ByokList, MergesServiceRowsWithKeychainItems) {
    Fixture f;
    f.listed = json{{"keys", json::array({json{{"provider", "openai"}, {"hint", "…1"}, {"updated_at", "t"}},
                                          json{{"provider", "mistral"}, {"hint", 5}}})}};
    // Written straight to the keychain, so the service knows nothing of groq: its row must come
    // from the local item alone.
    f.keychain.keychain_set("groq", "g");
    f.keychain.keychain_set("openai", "o");
    auto api = f.signed_in();
    auto rows = list(api, f.keychain);
    ASSERT_TRUE(rows) << rows.error();
    // Rows come out sorted by provider, though the service named openai first. Mistral's numeric
    // hint and its missing time both become empty strings instead of failing the list.
    EXPECT_EQ(rows->dump(),
              R"([{"provider":"groq","hint":"","proxy":false,"local":true,"updatedAt":""},)"
              R"({"provider":"mistral","hint":"","proxy":true,"local":false,"updatedAt":""},)"
              R"({"provider":"openai","hint":"…1","proxy":true,"local":true,"updatedAt":"t"}])");

    auto out = f.signed_out();
    // Signed out, the list is empty even though groq and openai are still in the keychain.
    EXPECT_EQ(list(out, f.keychain)->dump(), "[]");
}

TEST(ByokDeleteKey, KeychainFirstServiceFailureOnlyWarns) {
    Fixture f;
    f.keychain.keychain_set("openai", "o");
    auto out = f.signed_out();
    // Without a sign-in the delete still succeeds: it removes the local item and skips the
    // service.
    ASSERT_TRUE(delete_key(out, f.keychain, "openai"));
    EXPECT_FALSE(f.item("openai"));
    EXPECT_TRUE(f.server.requests().empty());

    EXPECT_EQ(delete_key(out, f.keychain, "Openai").error(), "unknown provider Openai");

    std::string url;
    {
        // Started only to get an address, then closed at the end of the block, so that connecting
        // to it fails.
        LoopbackServer closed;
        url = closed.url();
    }
    auto unreachable = std::make_shared<api::ApiClient>(url, api::testing::signed_in_store());
    log::Capture capture;
    // Groq was never stored here, so this also shows that deleting a missing item is no error.
    auto r = delete_key(unreachable, f.keychain, "groq");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(capture.find("byok: server delete failed", "byok").size(), 1u);
}

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// The item as another process sees it, through libsecret's own tool.
std::optional<std::string> keyring_item(const std::string& provider) {
    const std::string command = "secret-tool lookup service " + std::string(kService) + " account " + provider;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 256> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    // The exit status is what tells a missing item from a found one: the tool exits with a nonzero
    // status when nothing matches.
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

TEST(ByokKeyring, ItemsLiveInTheSystemKeyringUnderServiceAndProvider) {
    ASSERT_TRUE(have_session_bus()) << "no session bus: run inside scripts/with-testenv";
    for (const char* provider : {"openai", "groq"})  // leftovers of an earlier run
        std::system(("secret-tool clear service " + std::string(kService) + " account " + provider).c_str());
    Fixture f;
    // The real keyring takes the place of the fixture's memory one. The fixture serves here only
    // for its scripted service.
    Keychain keychain{secrets::make_system_store()};
    auto api = f.signed_in();

    auto set = set_key(api, keychain, "openai", "  sk-keyring-4321 \n");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(keyring_item("openai"), "sk-keyring-4321");
    // An item another process wrote under the same service and account counts as a key here.
    ASSERT_EQ(std::system(("printf gk | secret-tool store --label=x service " + std::string(kService) + " account groq").c_str()), 0);

    auto rows = list(api, keychain);
    ASSERT_TRUE(rows) << rows.error();
    // Openai has no hint and `proxy` is false in spite of the upload above, because the scripted
    // list is still empty. Both rows therefore rest on the keyring items alone.
    EXPECT_EQ(rows->dump(),
              R"([{"provider":"groq","hint":"","proxy":false,"local":true,"updatedAt":""},)"
              R"({"provider":"openai","hint":"","proxy":false,"local":true,"updatedAt":""}])");

    // Removes both items, the one written by the other process included, so nothing stays behind
    // in the keyring.
    ASSERT_TRUE(delete_key(api, keychain, "openai"));
    ASSERT_TRUE(delete_key(api, keychain, "groq"));
    EXPECT_FALSE(keyring_item("openai"));
    EXPECT_FALSE(keyring_item("groq"));
    EXPECT_EQ(list(api, keychain)->dump(), "[]");
}

// The keyring step fails before any request when the item cannot be
// addressed. The real store runs in a child whose session bus address leads
// nowhere: libsecret keeps its connection per process.
TEST(ByokKeyring, UnreachableKeyringIsNamedAndNothingIsSent) {
    // This test runs twice: in the parent with a memory store made to fail, and in the child with
    // the real store.
    const bool child = secrets::testing::in_child_without_keyring();
    auto expect_refused = [](const std::shared_ptr<secrets::SecretStore>& store) {
        Fixture f;
        Keychain keychain{store};
        auto api = f.signed_in();
        // A direct store call gets the store's own error text first, as the command must repeat
        // that text behind its prefix.
        auto direct = store->store(kService, "deepl", "x", "y");
        ASSERT_FALSE(direct);
        ASSERT_EQ(direct.error().kind, secrets::SecretError::Kind::Unavailable);
        ASSERT_FALSE(direct.error().text.empty());
        auto r = set_key(api, keychain, "deepl", "dk");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "system keyring: " + direct.error().text);
        EXPECT_TRUE(f.server.requests().empty());
    };
    // The child must return here. Going on would reach the rerun at the end and start yet another
    // child.
    if (child) {
        expect_refused(secrets::make_system_store());
        return;
    }
    auto memory = std::make_shared<secrets::MemorySecretStore>();
    memory->set_unavailable(true);
    expect_refused(memory);
    Fixture f;
    Keychain keychain{memory};
    auto api = f.signed_in();
    EXPECT_EQ(set_key(api, keychain, "deepl", "dk").error(), "system keyring: secret service unavailable");

    // The child runs this same test by its full name, so the string has to follow any renaming.
    // Exit status 0 means its checks passed.
    EXPECT_EQ(secrets::testing::rerun_without_keyring("ByokKeyring.UnreachableKeyringIsNamedAndNothingIsSent"), 0);
}

}  // namespace
}  // namespace lorva::lib
