// A scripted WebSocket server on 127.0.0.1 for the client's tests: answers
// the upgrade as each connection's script says, records what it receives,
// and can ping, stay silent, drop connections, send frames, or stop and
// start again on the same port. Plain or TLS (with a certificate from
// make_test_certificates).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lorva/test_support/certs.hpp"

namespace lorva::test_support {

struct ConnScript {
    unsigned status = 101;               // anything else refuses the upgrade with it
    bool drop_after_upgrade = false;     // accept, then close the socket at once
    bool stall = false;                  // accept, then never read again
    std::chrono::milliseconds ping_every{0};  // 0: no pings
};

struct Received {
    std::vector<std::string> binary;  // each binary message, in order
    bool close_frame = false;         // the peer's Close frame arrived
    bool close_had_code = false;      // …with a status code in it
};

class ScriptedServer {
public:
    // port 0: any free port. tls: null for plain WebSocket.
    explicit ScriptedServer(std::uint16_t port = 0, const CertFiles* tls = nullptr);
    ~ScriptedServer();

    std::uint16_t port() const;
    std::string url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const;

    // The script for the n-th upgrade request (0-based); default: accept.
    void set_script(std::function<ConnScript(int)> script);

    // Upgrade requests seen, and connections accepted, so far.
    int requests() const;
    int accepted() const;
    // What the n-th accepted connection received so far.
    Received received(int connection) const;
    int pings_sent() const;

    // Sends a message on the latest accepted connection (waiting for one to
    // be accepted) and waits until it is written.
    void send(const std::string& bytes, bool binary = true);

    // Closes the listener and every connection abruptly (no Close frame).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lorva::test_support
