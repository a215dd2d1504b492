// The process umask set for the life of the object, so that a test sees the
// modes files get under a permissive mask (as in a login shell's 022).
#pragma once

#include <sys/stat.h>

namespace lorva::test_support {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

}  // namespace lorva::test_support
