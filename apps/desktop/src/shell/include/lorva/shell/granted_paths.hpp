// The local files that the user picked in a file dialog or dropped on a
// window during this run: the only ones a page may hand to us.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

namespace lorva::shell {

// Thread-safe. Paths are compared in their lexically normal form, so
// "/a/./b" is "/a/b"; relative paths are never granted. Only the path itself
// is granted, not what lies below it.
class GrantedPaths {
public:
    void grant(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> paths_;
};

}  // namespace lorva::shell
