#include "lorva/lib/overlays.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"
#include "lorva/overlay/windows.hpp"

namespace lorva::lib {

void apply_stealth(AppState& state) {
    const bool on = state.settings.with([](const settings::Settings& s) { return s.overlay.stealth; });
    if (auto done = overlay::set_stealth(*state.shell, on); !done)
        log::debug("overlay", "stealth not applied yet", {{"error", done.error()}});
}

}  // namespace lorva::lib
