// A scripted answer for one route of the test service; shared by the service
// and its fixture.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lorva::test_service {

// Applies to requests whose path (without the query) equals `path`.
struct RouteOverride {
    std::string method;  // empty: any
    std::string path;
    std::optional<unsigned> status;  // absent: the route answers itself, after `delay`
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    int times = -1;  // number of requests it applies to; -1 for all
    // The answer also waits (after `delay`) for the next release_held() or reset.
    bool held = false;
};

}  // namespace lorva::test_service
