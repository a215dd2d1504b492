/*
 * Words the reply to an unknown command: `foo` gives "Command foo not found".
 */
#include "lorva/lib/command.hpp"

namespace lorva::lib {

std::string unknown_command(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

}  // namespace lorva::lib
