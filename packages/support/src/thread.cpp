#include "lorva/thread.hpp"

#include <pthread.h>

namespace lorva {

std::string system_thread_name(std::string_view name) {
    constexpr std::size_t kMax = 15;
    if (name.size() <= kMax) return std::string(name);
    std::size_t cut = kMax;
    // Back off continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

std::string current_thread_name() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

}  // namespace lorva
