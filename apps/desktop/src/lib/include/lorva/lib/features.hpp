// The feature switches: the engine's and the overlays' side of them.
//
// Threads: main thread or a thread that may wait for it; never with the
// settings lock held.
#pragma once

#include "lorva/settings/settings.hpp"

namespace lorva::lib {

class App;

void apply_features(App& app, const settings::Features& features);
void show_overlays_for_features(App& app);

}  // namespace lorva::lib
