// What `get_me` tells the rest of the application once the account is known,
// and those hooks bound to the usage-event client: the account's user id
// becomes the sender of usage events and its plan the base property "plan";
// the stealth step is the overlay's and is passed in.
#pragma once

#include <functional>
#include <string>

#include "lorva/telemetry/telemetry.hpp"

namespace lorva::lib {

struct AccountHooks {
    std::function<void(const std::string& user_id)> identify;
    std::function<void(const std::string& plan)> set_plan;
    std::function<void()> apply_stealth;
};

AccountHooks account_hooks(const telemetry::Telemetry& telemetry, std::function<void()> apply_stealth = {});

}  // namespace lorva::lib
