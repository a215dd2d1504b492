// Named threads. Our names start with "lorva-"; Linux keeps 15 bytes of a
// thread name, so the system sees the name cut to that length (at a UTF-8
// boundary) while logs keep the full one.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace lorva {

// The name as the system keeps it: at most 15 bytes, never half a character.
std::string system_thread_name(std::string_view name);

// Names the calling thread.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system reports it.
std::string current_thread_name();

// A std::jthread that names itself before running `fn(stop_token, args...)`
// or `fn(args...)`. Joined (after a stop request) by its destructor.
template <class Fn, class... Args>
std::jthread spawn_named(std::string name, Fn&& fn, Args&&... args) {
    return std::jthread(
        [name = std::move(name), fn = std::forward<Fn>(fn)](std::stop_token stop, auto&&... a) mutable {
            set_current_thread_name(name);
            if constexpr (std::is_invocable_v<Fn&, std::stop_token, decltype(a)...>)
                fn(std::move(stop), std::forward<decltype(a)>(a)...);
            else
                fn(std::forward<decltype(a)>(a)...);
        },
        std::forward<Args>(args)...);
}

}  // namespace lorva
