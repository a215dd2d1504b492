// The streaming client: one WebSocket connection per session to the service.
//
// ws::spawn starts the client as a detached task on an asynchronous run time
// and returns the caller's ends of its two queues and two signals at once,
// before any connection attempt. The client opens every connection with the
// session's hello, replays the remembered controls (pause/resume, languages,
// feature switches), sends what was kept while disconnected (audio frames
// and segment ends, at most max_backlog, oldest dropped first), then carries
// client messages out and server messages in. It reconnects after a doubling
// pause until stopped, until every outbound sender is gone, until the
// service refuses the session for good (HTTP 401 or 410 on the upgrade), or
// at once when the address can never work (see Addresses). Each of the last
// two ends with one Error (not retryable) on `inbound`. While a connection
// attempt is under way, audio frames and segment ends move from `outbound`
// into the backlog as they do between attempts.
//
// Threads and ownership:
// - The task and all it keeps live on the run time's workers; it needs no
//   lock. Everything it shares is in WsHandle.
// - `outbound`: any thread may send without waiting (try_send) and copy the
//   sender; when every copy is gone the client ends after what is queued.
// - `inbound`: one reader. A slow reader slows the client's reading down.
//   A message larger than kMaxMessageBytes ends the connection (read error,
//   then a new attempt) before it is held whole.
// - `state`: starts as Connecting; may be copied for more watchers.
// - `shutdown`: set(true) stops the client, whatever it waits for (room in
//   `inbound` included). When connected it first sends what is still queued,
//   all within send_timeout from the stop, and then a Close frame bounded by
//   another send_timeout. A stop that comes while a new connection is still
//   being sent the backlog drops that connection and the backlog at once.
//   Whatever a stop leaves unsent (queued or kept, wherever it comes) is
//   dropped and counted in the log. Dropping the sender stops it too.
// - The handle's ends must be released before the run time is destroyed.
//
// Addresses: "wss://" is verified against the system's root certificates
// (plus extra_ca_file when set) with host-name check and SNI; plain "ws://"
// is accepted only when the host is a loopback address. An address these
// rules refuse, or one that does not parse (spaces or control characters
// included), can never work: the client delivers the Error
// kUnusableAddressCode with the reason as its message and ends. The address
// holds the session token and is never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The largest message read from the service. The protocol's messages are
// small (transcripts, suggestions); with a full inbound queue this bounds
// what the client holds.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// The code of the Error delivered for an address that can never work.
inline constexpr std::string_view kUnusableAddressCode = "stream_address_unusable";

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
