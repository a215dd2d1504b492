#include "routes.hpp"

namespace lorva::test_service {
std::optional<Response> google_routes(State&, const Request&) { return std::nullopt; }
}  // namespace lorva::test_service
