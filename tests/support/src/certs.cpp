#include "lorva/test_support/certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace lorva::test_support {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

Result<Key> new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return fail("test certificates: key generation failed");
    return key;
}

Status add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        return fail(std::string("test certificates: bad extension ") + value);
    return {};
}

// A CA certificate when `issuer` is null (self-signed), else a server
// certificate for `alt_names` signed by the issuer.
Result<Cert> new_cert(const std::string& common_name, long serial, EVP_PKEY* key, X509* issuer,
                      EVP_PKEY* issuer_key, const std::string& alt_names) {
    Cert cert(X509_new());
    if (!cert) return fail("test certificates: out of memory");
    X509* signer = issuer ? issuer : cert.get();
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lorva tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    struct Ext {
        int nid;
        std::string value;
    };
    std::vector<Ext> exts{{NID_subject_key_identifier, "hash"}};
    if (issuer) {
        exts.push_back({NID_authority_key_identifier, "keyid:always"});
        exts.push_back({NID_basic_constraints, "critical,CA:FALSE"});
        exts.push_back({NID_key_usage, "critical,digitalSignature,keyEncipherment"});
        exts.push_back({NID_ext_key_usage, "serverAuth"});
        exts.push_back({NID_subject_alt_name, alt_names});
    } else {
        exts.push_back({NID_basic_constraints, "critical,CA:TRUE"});
        exts.push_back({NID_key_usage, "critical,keyCertSign,cRLSign"});
    }
    for (const auto& ext : exts)
        if (auto added = add_ext(cert.get(), signer, ext.nid, ext.value.c_str()); !added) return fail(added.error());
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
        return fail("test certificates: signing failed");
    return cert;
}

Status write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::unique_ptr<std::FILE, Free> f(std::fopen(path.c_str(), "wb"));
    if (!f) return fail("test certificates: cannot write " + path);
    bool ok = cert ? PEM_write_X509(f.get(), cert) == 1
                   : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!ok) return fail("test certificates: cannot write " + path);
    return {};
}

}  // namespace

Result<TestCertificates> make_test_certificates(const std::string& dir,
                                                const std::vector<ServerCertRequest>& servers) {
    auto ca_key = new_key();
    if (!ca_key) return fail(ca_key.error());
    auto ca = new_cert("Lorva test authority", 1, ca_key->get(), nullptr, nullptr, {});
    if (!ca) return fail(ca.error());

    TestCertificates out;
    long serial = 2;
    for (const auto& request : servers) {
        auto key = new_key();
        if (!key) return fail(key.error());
        auto cert = new_cert(request.stem, serial++, key->get(), ca->get(), ca_key->get(), request.alt_names);
        if (!cert) return fail(cert.error());
        CertFiles files{dir + "/" + request.stem + ".pem", dir + "/" + request.stem + ".key"};
        if (auto w = write_pem(files.cert_file, cert->get(), nullptr); !w) return fail(w.error());
        if (auto w = write_pem(files.key_file, nullptr, key->get()); !w) return fail(w.error());
        out.servers.push_back(std::move(files));
    }
    out.ca_file = dir + "/ca.pem";
    if (auto w = write_pem(out.ca_file, ca->get(), nullptr); !w) return fail(w.error());
    return out;
}

}  // namespace lorva::test_support
