// A reserved port refuses connections and other programs' binds while a
// server can listen on it, go away and listen on it again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lorva/test_support/port.hpp"
#include "lorva/test_support/scripted_server.hpp"

namespace lorva::test_support {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// 0 when a connection was made, else the errno of the attempt.
int connect_error(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(port);
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// 0 when a socket with SO_REUSEADDR could bind the port, else the errno.
int bind_error(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto address = loopback(port);
    int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

TEST(ReservedPort, RefusesConnectionsAndOtherBindsUntilAServerListensOnIt) {
    auto reserved = ReservedPort::take();
    ASSERT_TRUE(reserved) << reserved.error();
    const auto port = reserved->port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(connect_error(port), ECONNREFUSED);
    EXPECT_EQ(bind_error(port), EADDRINUSE);

    for (int round = 0; round < 2; ++round) {
        {
            ScriptedServer server(port);
            EXPECT_EQ(server.port(), port);
            EXPECT_EQ(connect_error(port), 0) << "round " << round;
        }
        EXPECT_EQ(connect_error(port), ECONNREFUSED) << "round " << round;
        EXPECT_EQ(bind_error(port), EADDRINUSE) << "round " << round;
    }
}

TEST(ReservedPort, ReleasedWithItsObject) {
    std::uint16_t port = 0;
    {
        auto reserved = ReservedPort::take();
        ASSERT_TRUE(reserved) << reserved.error();
        auto moved = std::move(*reserved);
        port = moved.port();
        EXPECT_EQ(bind_error(port), EADDRINUSE);
    }
    EXPECT_EQ(bind_error(port), 0);
}

}  // namespace
}  // namespace lorva::test_support
