// The test certificate authority and the two server certificates, kept in the
// state folder so that a restarted service presents the same authority.
#pragma once

#include <string>

#include "server.hpp"

namespace lorva::test_service {

// Writes ca.pem, good.pem/good.key (127.0.0.1 and localhost) and
// wrong.pem/wrong.key (wrong-host.invalid) into `dir`, unless they are there.
// Throws when they cannot be made.
TlsFiles make_tls_files(const std::string& dir);

}  // namespace lorva::test_service
