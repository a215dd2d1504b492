// The test authority's certificates verify for the names they were issued
// for, and only for those, and only against their own authority.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "lorva/test_support/certs.hpp"

namespace lorva::test_support {
namespace {

namespace fs = std::filesystem;

// One deleter overloaded for three OpenSSL types, so every early return releases what was created.
struct Free {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};

// Null means either that the file could not be opened or that it holds no readable PEM
// certificate; verifies() turns both into false.
std::unique_ptr<X509, Free> read_cert(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::unique_ptr<X509, Free> cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

// Chain and name checks as a TLS client makes them.
bool verifies(const std::string& ca_file, const std::string& cert_file, const std::string& host) {
    auto ca = read_cert(ca_file);
    auto cert = read_cert(cert_file);
    if (!ca || !cert) return false;
    std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    // The store takes its own reference, so ca is still released by its own pointer.
    X509_STORE_add_cert(store.get(), ca.get());
    // Declared after the store and certificate it borrows, so it is destroyed before them.
    std::unique_ptr<X509_STORE_CTX, Free> ctx(X509_STORE_CTX_new());
    // No intermediate certificates are supplied, so the server certificate has to chain straight
    // to the given authority.
    X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr);
    // Owned by ctx, so it is not freed here. The settings must be in place before X509_verify_cert
    // runs.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    return X509_verify_cert(ctx.get()) == 1;
}

class TestCa : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"one", "two"}) fs::create_directories(dir_ / name);
        auto one = make_test_certificates((dir_ / "one").string(), {{"good", "DNS:localhost,IP:127.0.0.1"},
                                                                    {"wrong", "DNS:wrong-host.invalid"}});
        ASSERT_TRUE(one) << one.error();
        one_ = *one;
        auto two = make_test_certificates((dir_ / "two").string(), {{"good", "DNS:localhost"}});
        ASSERT_TRUE(two) << two.error();
        two_ = *two;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The process id keeps test programs running at the same time out of each other's folders.
    // Tests within one process reuse the path, which TearDown empties.
    const fs::path dir_ = fs::temp_directory_path() / ("lorva-test-ca-" + std::to_string(::getpid()));
    TestCertificates one_, two_;
};

TEST_F(TestCa, WritesTheFilesItWasAskedFor) {
    EXPECT_EQ(one_.ca_file, (dir_ / "one" / "ca.pem").string());
    // An ASSERT, because the lines below index into servers. Entries are expected in the order
    // they were requested: "good", then "wrong".
    ASSERT_EQ(one_.servers.size(), 2u);
    EXPECT_EQ(one_.servers[0].cert_file, (dir_ / "one" / "good.pem").string());
    EXPECT_EQ(one_.servers[0].key_file, (dir_ / "one" / "good.key").string());
    EXPECT_EQ(one_.servers[1].cert_file, (dir_ / "one" / "wrong.pem").string());
    for (const auto& files : one_.servers) {
        EXPECT_TRUE(fs::exists(files.cert_file));
        EXPECT_TRUE(fs::exists(files.key_file));
    }
}

TEST_F(TestCa, CertificatesVerifyForTheirNamesAgainstTheirOwnAuthorityOnly) {
    struct Case {
        const char* what;
        const TestCertificates* ca;
        const TestCertificates* issued;
        std::size_t server;
        const char* host;
        bool ok;
    };
    // Each authority and server certificate used in a false row also appears in a true row, so a
    // false result there cannot come merely from an unreadable file.
    const Case cases[] = {
        {"host name", &one_, &one_, 0, "localhost", true},
        {"address", &one_, &one_, 0, "127.0.0.1", true},
        {"other name", &one_, &one_, 0, "example.com", false},
        {"wrong-host certificate", &one_, &one_, 1, "localhost", false},
        {"its own name", &one_, &one_, 1, "wrong-host.invalid", true},
        {"another authority", &two_, &one_, 0, "localhost", false},
        {"the other set", &two_, &two_, 0, "localhost", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifies(c.ca->ca_file, c.issued->servers[c.server].cert_file, c.host), c.ok) << c.what;
}

// Uses no fixture, since it needs no certificates made beforehand.
TEST(TestCaErrors, AFolderThatCannotBeWrittenIsAnError) {
    auto made = make_test_certificates("/nonexistent/lorva", {{"good", "DNS:localhost"}});
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("cannot write"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace lorva::test_support
