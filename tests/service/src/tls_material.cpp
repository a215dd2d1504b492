/*
 * Names the certificate files in the state folder and has make_test_certificates() create them
 * when ca.pem is absent; a folder that already holds ca.pem is used as it is.
 */
#include "tls_material.hpp"

#include <filesystem>
#include <stdexcept>

#include "lorva/test_support/certs.hpp"

namespace lorva::test_service {

TlsFiles make_tls_files(const std::string& dir) {
    TlsFiles files{dir + "/ca.pem", dir + "/good.pem", dir + "/good.key", dir + "/wrong.pem", dir + "/wrong.key"};
    // ca.pem is written last: with it the set is complete.
    if (std::filesystem::exists(files.ca_file)) return files;
    auto made = test_support::make_test_certificates(
        dir, {{"good", "DNS:localhost,IP:127.0.0.1"}, {"wrong", "DNS:wrong-host.invalid"}});
    if (!made) throw std::runtime_error(made.error());
    return files;
}

}  // namespace lorva::test_service
