// The streaming client: one WebSocket connection per session to the service.
//
// ws::spawn starts the client as a detached task on an asynchronous run time
// and returns the caller's ends of its two queues and two signals at once,
// before any connection attempt. The client opens every connection with the
// session's hello, replays the remembered controls (pause/resume, languages,
// feature switches), sends what was kept while disconnected (audio frames
// and segment ends, at most max_backlog, oldest dropped first), then carries
// client messages out and server messages in. It reconnects after a doubling
// pause until stopped, until every outbound sender is gone, or until the
// service refuses the session for good (HTTP 401 or 410 on the upgrade,
// delivered as an Error on `inbound`).
//
// Threads and ownership:
// - The task and all it keeps live on the run time's workers; it needs no
//   lock. Everything it shares is in WsHandle.
// - `outbound`: any thread may send without waiting (try_send) and copy the
//   sender; when every copy is gone the client ends after what is queued.
// - `inbound`: one reader. A slow reader slows the client's reading down.
// - `state`: starts as Connecting; may be copied for more watchers.
// - `shutdown`: set(true) stops the client. When connected it first sends
//   what is still queued (within send_timeout; the rest is dropped and
//   counted in the log) and then a Close frame. Dropping the sender stops it
//   too.
// - The handle's ends must be released before the run time is destroyed.
//
// Addresses: "wss://" is verified against the system's root certificates
// (plus extra_ca_file when set) with host-name check and SNI; plain "ws://"
// is accepted only when the host is a loopback address. The address holds
// the session token and is never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lorva/core/protocol.hpp"
#include "lorva/core/rt/queue.hpp"
#include "lorva/core/rt/runtime.hpp"
#include "lorva/core/rt/watch.hpp"
#include "lorva/core/ws_timings.hpp"

namespace lorva::ws {

struct WsConfig {
    std::string url;  // streaming address with "?token=…"
    v1::Hello hello;
    Timings timings;
    // A PEM file of further trusted roots (tests); empty: system roots only.
    std::string extra_ca_file;
};

enum class ConnState : std::uint8_t { Connecting = 0, Connected = 1, Reconnecting = 2, Closed = 3 };

inline constexpr std::size_t kQueueCapacity = 256;

struct WsHandle {
    rt::Sender<v1::ClientMessage> outbound;
    rt::Receiver<v1::ServerMessage> inbound;
    rt::WatchReceiver<ConnState> state;
    rt::WatchSender<bool> shutdown;
};

// Starts the client on the run time current on the calling thread
// (rt::Runtime::Enter). Without one the handle is returned already Closed.
WsHandle spawn(WsConfig config);

// Starts the client on the given executor.
WsHandle spawn(rt::Executor executor, WsConfig config);

// The client's task itself, with its ends of the queues and signals.
boost::asio::awaitable<void> run(WsConfig config, rt::Receiver<v1::ClientMessage> outbound,
                                 rt::Sender<v1::ServerMessage> inbound, rt::WatchSender<ConnState> state,
                                 rt::WatchReceiver<bool> shutdown);

}  // namespace lorva::ws
