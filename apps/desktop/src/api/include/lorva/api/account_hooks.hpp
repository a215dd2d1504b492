// The account hooks of `get_me` bound to the usage-event client: the account's
// user id becomes the sender of usage events and its plan the base property
// "plan"; the stealth step is the overlay's and is passed in.
#pragma once

#include <functional>

#include "lorva/api/client.hpp"
#include "lorva/telemetry/telemetry.hpp"

namespace lorva::api {

AccountHooks account_hooks(const telemetry::Telemetry& telemetry, std::function<void()> apply_stealth = {});

}  // namespace lorva::api
