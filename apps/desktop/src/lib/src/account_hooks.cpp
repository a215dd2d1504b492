#include "lorva/lib/account_hooks.hpp"

namespace lorva::lib {

AccountHooks account_hooks(const telemetry::Telemetry& telemetry, std::function<void()> apply_stealth) {
    // Telemetry is a handle onto the one shared client, so copies made here
    // stay valid however long the hooks are kept.
    return AccountHooks{
        .identify = [telemetry](const std::string& user_id) { telemetry.identify(user_id); },
        .set_plan = [telemetry](const std::string& plan) { telemetry.set_base("plan", plan); },
        .apply_stealth = std::move(apply_stealth),
    };
}

}  // namespace lorva::lib
