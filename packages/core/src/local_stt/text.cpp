#include "text.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <climits>
#include <vector>

namespace lorva::local_stt {

namespace {

bool valid_utf8(std::string_view bytes) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    if (bytes.size() > INT32_MAX / 2 || valid_utf8(bytes)) return std::string(bytes);
    // Through UTF-16, where ICU replaces each maximal invalid subpart.
    const auto length = static_cast<int32_t>(bytes.size());
    std::vector<UChar> wide(bytes.size() + 1);
    int32_t wide_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, bytes.data(), length,
                         0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    std::string out(static_cast<std::size_t>(wide_length) * 3, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), wide_length, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

std::string model_name(const std::filesystem::path& model) { return utf8_lossy(model.stem().native()); }

}  // namespace lorva::local_stt
