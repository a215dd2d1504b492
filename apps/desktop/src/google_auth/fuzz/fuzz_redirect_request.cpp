// Any byte string must decode to parameters or to "not a request", with
// every decoded value valid UTF-8, and encoding must give only unreserved
// characters and "%XX": no crash, leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lorva::google_auth;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto decoded = decode_request_line(input, "code");
    if (const auto* params = std::get_if<RedirectParams>(&decoded)) {
        for (const auto* value : {&params->value, &params->state, &params->error})
            if (*value && !lorva::utf8::valid(**value)) std::abort();
    }
    const std::string encoded = urlencode(input);
    if (encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
        std::string::npos)
        std::abort();
    // Decoding what was encoded gives the input back whenever it was UTF-8.
    if (lorva::utf8::valid(input) && urldecode(encoded) != input) std::abort();
    return 0;
}
