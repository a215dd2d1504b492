// Listeners of the test service: a plain one and two TLS ones (a certificate
// for 127.0.0.1/localhost and one for a wrong host name), all on loopback.
#pragma once

#include <boost/asio/io_context.hpp>

#include "state.hpp"

namespace lorva::test_service {

struct TlsFiles {
    std::string ca_file;
    std::string good_cert, good_key;
    std::string wrong_cert, wrong_key;
};

// Binds every listener (throws when a port cannot be bound) and starts
// serving on `io`; fills the bound ports into `state`.
void start_listeners(boost::asio::io_context& io, State& state, const TlsFiles& tls);

}  // namespace lorva::test_service
