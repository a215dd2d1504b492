// multipart/form-data bodies, as context-file uploads send them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorva::test_service {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string data;
};

// nullopt when the content type has no boundary or the body is malformed.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace lorva::test_service
