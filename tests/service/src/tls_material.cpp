#include "tls_material.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace lorva::test_service {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

Cert new_cert(const char* common_name, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
              bool is_ca, const char* san) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lorva tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (is_ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, san);
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::unique_ptr<std::FILE, Free> open_out(const std::string& path) {
    std::unique_ptr<std::FILE, Free> f(std::fopen(path.c_str(), "wb"));
    check(f != nullptr, "cannot write a file in the state folder");
    return f;
}

void write_cert(const std::string& path, X509* cert) {
    auto f = open_out(path);
    check(PEM_write_X509(f.get(), cert) == 1, "write certificate");
}

void write_key(const std::string& path, EVP_PKEY* key) {
    auto f = open_out(path);
    check(PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
}

}  // namespace

TlsFiles make_tls_files(const std::string& dir) {
    TlsFiles files{dir + "/ca.pem", dir + "/good.pem", dir + "/good.key", dir + "/wrong.pem", dir + "/wrong.key"};
    namespace fs = std::filesystem;
    if (fs::exists(files.ca_file) && fs::exists(files.good_key) && fs::exists(files.wrong_key)) return files;

    auto ca_key = new_key();
    auto ca = new_cert("Lorva test authority", 1, ca_key.get(), nullptr, nullptr, true, nullptr);
    auto good_key = new_key();
    auto good = new_cert("localhost", 2, good_key.get(), ca.get(), ca_key.get(), false,
                         "DNS:localhost,IP:127.0.0.1");
    auto wrong_key = new_key();
    auto wrong = new_cert("wrong-host.invalid", 3, wrong_key.get(), ca.get(), ca_key.get(), false,
                          "DNS:wrong-host.invalid");
    write_cert(files.good_cert, good.get());
    write_key(files.good_key, good_key.get());
    write_cert(files.wrong_cert, wrong.get());
    write_key(files.wrong_key, wrong_key.get());
    write_cert(files.ca_file, ca.get());  // last: its presence marks a complete set
    return files;
}

}  // namespace lorva::test_service
