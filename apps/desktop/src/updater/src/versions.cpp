/*
 * Orders versions and looks for a version word in a trusted comment. Parsing is left to the
 * shell's semantic version parser; major, minor and patch decide first, and the pre-release parts
 * matter only when all three are equal.
 */
#include <algorithm>
#include <vector>

#include "lorva/shell/app_context.hpp"
#include "lorva/updater/updater.hpp"

namespace lorva::updater {
namespace {

// Always gives at least one part, and keeps empty ones: "a..b" gives three.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

bool numeric(std::string_view id) {
    // all_of is true for an empty range, hence the separate test.
    return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

int sign(auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; }

// Pre-release precedence: a version without one ranks higher; identifiers
// compare one by one, numbers by value and below alphanumeric ones.
int compare_pre_release(std::string_view a, std::string_view b) {
    // True counts as 1, so the side without a pre-release wins: 1.0.0 is above 1.0.0-rc.1.
    if (a.empty() || b.empty()) return sign(a.empty(), b.empty());
    auto left = split(a, '.'), right = split(b, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        const bool ln = numeric(left[i]), rn = numeric(right[i]);
        if (ln && rn) {
            // Comparing lengths first, then digits, avoids converting and so any overflow: "9" is
            // below "10". It matches numeric order as long as there are no leading zeros.
            if (left[i].size() != right[i].size()) return sign(left[i].size(), right[i].size());
            if (int c = left[i].compare(right[i]); c != 0) return sign(c, 0);
        } else if (ln != rn) {
            return ln ? -1 : 1;
        } else if (int c = left[i].compare(right[i]); c != 0) {
            return sign(c, 0);
        }
    }
    // When all shared identifiers are equal the longer list wins: alpha is below alpha.1.
    return sign(left.size(), right.size());
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto left = shell::parse_semantic_version(a);
    auto right = shell::parse_semantic_version(b);
    if (!left || !right) return std::nullopt;
    if (left->major != right->major) return sign(left->major, right->major);
    if (left->minor != right->minor) return sign(left->minor, right->minor);
    if (left->patch != right->patch) return sign(left->patch, right->patch);
    return compare_pre_release(left->pre_release, right->pre_release);
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        auto start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = trusted_comment.find_first_of(" \t", start);
        // Whole words are compared, so "version:0.2.0" does not match "version:0.2.01". At the
        // last word end is npos, which takes the rest of the text and then ends the loop.
        if (trusted_comment.substr(start, end - start) == wanted) return true;
        at = end;
    }
    return false;
}

}  // namespace lorva::updater
