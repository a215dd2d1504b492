#include "lorva/shell/open_url.hpp"

#include "lorva/spawn.hpp"

namespace lorva::shell {

Status open_url(const std::string& url) {
    auto launched = launch({"xdg-open", url});
    if (launched) return {};
    if (launched.error().kind == LaunchError::Kind::FailedEarly)
        return fail("the browser did not start (" + launched.error().text + ")");
    return fail(launched.error().text);
}

}  // namespace lorva::shell
