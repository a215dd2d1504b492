#include "lorva/shell/open_url.hpp"

#include "lorva/spawn.hpp"

namespace lorva::shell {

Status open_url(const std::string& url) { return spawn_detached({"xdg-open", url}); }

}  // namespace lorva::shell
