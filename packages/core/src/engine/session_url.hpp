// The address a session connects to.
#pragma once

#include <string>
#include <string_view>

namespace lorva::engine {

// The endpoint without its trailing slashes, then "?token=" and the token as
// given (the streaming client refuses tokens that would change the request).
inline std::string session_url(std::string_view ws_url, std::string_view token) {
    while (!ws_url.empty() && ws_url.back() == '/') ws_url.remove_suffix(1);
    std::string url(ws_url);
    url.append("?token=").append(token);
    return url;
}

}  // namespace lorva::engine
