#include "lorva/net/service.hpp"

#include <cstdlib>

#ifndef LORVA_DEFAULT_API_BASE
#error "LORVA_DEFAULT_API_BASE must be set by the build"
#endif

namespace lorva::net {

std::string builtin_service_base() {
    std::string base = LORVA_DEFAULT_API_BASE;
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string service_base_from_env() {
    const char* v = std::getenv("LORVA_API");
    std::string base = v != nullptr ? std::string(v) : builtin_service_base();
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace lorva::net
