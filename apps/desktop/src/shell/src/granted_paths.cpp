#include "lorva/shell/granted_paths.hpp"

namespace lorva::shell {

void GrantedPaths::grant(const std::filesystem::path& path) {
    if (!path.is_absolute()) return;
    std::lock_guard lock(mutex_);
    paths_.insert(path.lexically_normal());
}

bool GrantedPaths::contains(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return false;
    std::lock_guard lock(mutex_);
    return paths_.contains(path.lexically_normal());
}

}  // namespace lorva::shell
