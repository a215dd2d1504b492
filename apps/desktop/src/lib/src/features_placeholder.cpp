#include "lorva/lib/features.hpp"

namespace lorva::lib {

void apply_features(App&, const settings::Features&) {}
void show_overlays_for_features(App&) {}

}  // namespace lorva::lib
