// The service's base address: a build setting (LORVA_DEFAULT_API_BASE) that
// LORVA_API overrides at run time.
#pragma once

#include <string>

#include "lorva/config.hpp"

namespace lorva::net {

// The built-in base address, whatever the environment says.
std::string builtin_service_base();

// LORVA_API when set, else the built-in address; trailing "/" removed.
std::string service_base(const Config& config);

}  // namespace lorva::net
