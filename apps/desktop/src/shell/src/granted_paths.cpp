#include "lorva/shell/granted_paths.hpp"

namespace lorva::shell {

void GrantedPaths::grant(const std::filesystem::path& path) {
    if (!path.is_absolute()) return;
    std::lock_guard lock(mutex_);
    paths_.insert(path.lexically_normal());
}

void GrantedPaths::grant_tree(const std::filesystem::path& path) {
    if (!path.is_absolute()) return;
    auto normal = path.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    std::lock_guard lock(mutex_);
    trees_.insert(std::move(normal));
}

bool GrantedPaths::contains(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return false;
    auto normal = path.lexically_normal();
    std::lock_guard lock(mutex_);
    if (paths_.contains(normal)) return true;
    for (auto at = normal; !at.empty(); at = at.parent_path()) {
        if (trees_.contains(at)) return true;
        if (at == at.parent_path()) break;
    }
    return false;
}

}  // namespace lorva::shell
