// TLS peers are verified: against the system roots, or an extra CA file.
// The test makes its own CA and server certificates.
#include "lorva/net/http.hpp"
#include "lorva/test_support/certs.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace lorva::net;
using lorva::net::testing::LoopbackServer;
using lorva::net::testing::Connections;
using lorva::net::testing::TlsFiles;

namespace {

namespace fs = std::filesystem;

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("lorva-tls-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        auto made = lorva::test_support::make_test_certificates(
            dir_.string(), {{"good", "IP:127.0.0.1,DNS:localhost"}, {"other", "DNS:other.example"}});
        made_ = made ? std::string() : made.error();
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override { ASSERT_TRUE(made_.empty()) << made_; }

    static TlsFiles files(const std::string& name) {
        return {(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
    }
    static std::string ca() { return (dir_ / "ca.pem").string(); }

    static inline fs::path dir_;
    static inline std::string made_;  // why the certificates could not be made
};

}  // namespace

TEST_F(Tls, TrustsAServerSignedByTheExtraCa) {
    LoopbackServer server({}, files("good"));
    Client client(ClientSettings{.extra_ca_file = ca()});
    auto res = client.send({.url = server.url() + "/ok"});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(server.requests().at(0).target, "/ok");
}

TEST_F(Tls, RefusesAnUnknownCa) {
    LoopbackServer server({}, files("good"));
    Client client(ClientSettings{});
    auto res = client.send({.url = server.url() + "/"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().starts_with("http: ")) << res.error();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tls, RefusesACertificateForAnotherName) {
    LoopbackServer server({}, files("other"));
    Client client(ClientSettings{.extra_ca_file = ca()});
    auto res = client.send({.url = server.url() + "/"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tls, AMissingCaFileIsAnError) {
    LoopbackServer server({}, files("good"));
    Client client(ClientSettings{.extra_ca_file = (dir_ / "missing.pem").string()});
    auto res = client.send({.url = server.url() + "/"});
    ASSERT_FALSE(res);
}

// An agent with extra roots keeps its verified connections; another agent
// without those roots never rides one of them.
TEST_F(Tls, AnAgentReusesOnlyItsOwnVerifiedConnections) {
    LoopbackServer server({}, files("good"), Connections::KeepAlive);
    Client trusting(ClientSettings{.extra_ca_file = ca()});
    for (int i = 0; i < 20; ++i) {
        auto res = trusting.send({.url = server.url() + "/ok"});
        ASSERT_TRUE(res) << res.error();
    }
    EXPECT_EQ(server.connections(), 1u);

    Client plain(ClientSettings{});
    auto refused = plain.send({.url = server.url() + "/ok"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(server.requests().size(), 20u);
}
