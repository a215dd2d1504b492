// A loopback TCP port that a test holds for as long as it needs it: bound but
// not listening, so connections to it are refused and the system gives it to
// no other program (neither to a server asking for any free port nor as the
// local port of an outgoing connection). A server that sets SO_REUSEPORT, as
// ScriptedServer and the test service do, can listen on it meanwhile, stop,
// and listen on it again.
#pragma once

#include <cstdint>

#include "lorva/error.hpp"

namespace lorva::test_support {

class ReservedPort {
public:
    static Result<ReservedPort> take();
    ~ReservedPort();
    ReservedPort(ReservedPort&& other) noexcept;
    ReservedPort& operator=(ReservedPort&& other) noexcept;

    std::uint16_t port() const { return port_; }

private:
    ReservedPort(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lorva::test_support
