// The saved stealth switch applied to the overlay windows, as the account
// fetch does each time the account arrives.
//
// Threads: any thread but the main one's lock holders; the settings mutex is
// released before the windows are touched.
#pragma once

namespace lorva::lib {

struct AppState;

// A failure (the desktop cannot keep windows out of screen capture) is only
// logged at debug level, "stealth not applied yet".
void apply_stealth(AppState& state);

}  // namespace lorva::lib
