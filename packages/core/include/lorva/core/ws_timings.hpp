// The streaming client's timings, on their own so that the engine can take
// them from its owner and hand them to the client whole.
#pragma once

#include <chrono>
#include <cstddef>

namespace lorva::ws {

using Duration = std::chrono::milliseconds;

struct Timings {
    Duration backoff_initial{500};
    Duration backoff_max{8000};
    Duration connect_timeout{10000};  // name lookup, TCP, TLS and upgrade together
    Duration idle_timeout{45000};     // every received frame counts, pings too
    Duration send_timeout{10000};
    std::size_t max_backlog = 1500;
    // The back-off pause starts again from backoff_initial only after a
    // connection received a message from the service (a ping is not one) or
    // stayed up this long.
    Duration stable_after{10000};
};

}  // namespace lorva::ws
