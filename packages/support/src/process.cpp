/*
 * Ignores SIGPIPE for the whole process, so that writing to a closed pipe gives an EPIPE error
 * instead of ending it.
 */
#include "lorva/process.hpp"

#include <csignal>
#include <cstring>
#include <cerrno>
#include <string>

namespace lorva {

Status ignore_broken_pipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        return fail(std::string("cannot ignore SIGPIPE: ") + std::strerror(errno));
    return {};
}

}  // namespace lorva
