// Any byte string must decode to a message or an error: no crash, leak or
// undefined behaviour. A decoded Suggestion's optional is touched so that
// sanitizers see the whole value.
#include <cstddef>
#include <cstdint>

#include "lorva/core/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = lorva::v1::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* message = std::get_if<lorva::v1::ServerMessage>(&result)) {
        if (auto* s = std::get_if<lorva::v1::Suggestion>(&message->msg))
            if (s->utterance_id) (void)s->utterance_id->size();
    }
    return 0;
}
