// One WebSocket connection (plain or TLS) behind a small callback interface,
// and the connection attempt that produces it. Every callback runs on the
// strand the link was made on; a link stays alive while its operations are
// pending.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "lorva/core/rt/runtime.hpp"
#include "url.hpp"

namespace lorva::ws {

struct ReadResult {
    boost::system::error_code ec;
    bool binary = false;
    std::string data;
};

class Link {
public:
    virtual ~Link() = default;

    // One binary message. At most one write (or close) at a time.
    virtual void async_write(std::shared_ptr<const std::string> bytes,
                             std::function<void(boost::system::error_code)> done) = 0;
    // One message; pings and pongs are answered and reported to the control
    // observer, not here. At most one read at a time.
    virtual void async_read(std::function<void(ReadResult)> done) = 0;
    // A Close frame without code or reason, then the peer's answer.
    virtual void async_close(std::function<void(boost::system::error_code)> done) = 0;
    // Drops the connection at once; pending operations fail.
    virtual void abort() = 0;
};

enum class ControlFrame { Ping, Pong, Close };
using ControlObserver = std::function<void(ControlFrame)>;

struct ConnectResult {
    std::shared_ptr<Link> link;  // set on success
    unsigned http_status = 0;    // set when the upgrade was answered without 101
    std::string error;           // set on any failure
    bool unusable = false;       // the address itself is refused: no attempt can succeed
};

// An attempt in flight. abandon() drops it: its sockets close and `done` is
// not called, even though a name lookup may still be running underneath.
class Attempt {
public:
    virtual ~Attempt() = default;
    virtual void abandon() = 0;
};

std::shared_ptr<Attempt> start_connect(rt::Executor strand, const WsUrl& url, boost::asio::ssl::context* tls,
                                       ControlObserver on_control, std::function<void(ConnectResult)> done);

// A client TLS context: peer verification with the system roots and, when
// given, the roots in extra_ca_file.
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const std::string& extra_ca_file);

}  // namespace lorva::ws
