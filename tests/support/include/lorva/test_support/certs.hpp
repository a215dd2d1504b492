// A throw-away certificate authority and server certificates signed by it,
// for tests of TLS clients against servers on loopback. Keys are P-256; the
// certificates are valid from an hour ago for thirty days.
#pragma once

#include <string>
#include <vector>

#include "lorva/error.hpp"

namespace lorva::test_support {

// A server certificate to issue: written as <stem>.pem and <stem>.key.
struct ServerCertRequest {
    std::string stem;
    std::string alt_names;  // the subjectAltName, e.g. "DNS:localhost,IP:127.0.0.1"
};

// A certificate and its key, as PEM files.
struct CertFiles {
    std::string cert_file;
    std::string key_file;
};

struct TestCertificates {
    std::string ca_file;             // the authority's certificate, for an extra-CA setting
    std::vector<CertFiles> servers;  // in the order they were asked for
};

// Makes a new authority and one server certificate per request in `dir`
// (which must exist). The authority's certificate, ca.pem, is written last:
// its presence marks a complete set.
Result<TestCertificates> make_test_certificates(const std::string& dir,
                                                const std::vector<ServerCertRequest>& servers);

}  // namespace lorva::test_support
