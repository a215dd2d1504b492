// The threads of this process as the system names them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lorva/thread.hpp"

namespace lorva::test_support {

// Whether a thread of this process carries `name` (cut as the system cuts it).
inline bool has_thread_named(std::string_view name) {
    const std::string wanted = system_thread_name(name);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string seen;
        std::getline(comm, seen);
        if (seen == wanted) return true;
    }
    return false;
}

}  // namespace lorva::test_support
