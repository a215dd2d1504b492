/*
 * Picks the service's base address, from the config if set, else from the build, and drops
 * trailing slashes: "host/v1//" gives "host/v1".
 */
#include "lorva/net/service.hpp"

#ifndef LORVA_DEFAULT_API_BASE
#error "LORVA_DEFAULT_API_BASE must be set by the build"
#endif

namespace lorva::net {

std::string builtin_service_base() {
    std::string base = LORVA_DEFAULT_API_BASE;
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string service_base(const Config& config) {
    // An empty configured value stays empty; only an unset one falls back.
    std::string base = config.api.value_or(builtin_service_base());
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace lorva::net
