// C++ ownership for the strings of the capture module: application code never
// frees them by hand.
#pragma once

#include <memory>
#include <string>

#include "lorva_capture.h"

namespace lorva::capture {

struct StringFree {
    void operator()(char* text) const noexcept { lorva_string_free(text); }
};

using UniqueString = std::unique_ptr<char, StringFree>;

inline UniqueString frontmost_app_id() { return UniqueString(lorva_frontmost_bundle_id()); }
inline UniqueString running_app_ids() { return UniqueString(lorva_running_bundle_ids()); }

// The text of a module string; empty for null.
inline std::string to_string(const UniqueString& text) { return text ? std::string(text.get()) : std::string(); }

}  // namespace lorva::capture
