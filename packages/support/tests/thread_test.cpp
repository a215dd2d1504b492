/*
 * Checks that a thread name is cut to what the system can hold, first as a plain string and then
 * on a running thread that reads its own name back.
 */
#include <gtest/gtest.h>

#include "lorva/thread.hpp"

namespace lorva {
namespace {

TEST(ThreadNames, CutToFifteenBytesAtCharacterBoundary) {
    EXPECT_EQ(system_thread_name("lorva-core"), "lorva-core");
    EXPECT_EQ(system_thread_name("lorva-capture-watchdog"), "lorva-capture-w");
    EXPECT_EQ(system_thread_name("lorva-stt-Speaker"), "lorva-stt-Speak");
    // "lorva-ééééé": a two-byte character straddling byte 15 is left out whole.
    EXPECT_EQ(system_thread_name("lorva-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "lorva-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(ThreadNames, SpawnedThreadCarriesItsName) {
    std::string seen;
    {
        auto t = spawn_named("lorva-capture-watchdog", [&] { seen = current_thread_name(); });
    }
    EXPECT_EQ(seen, "lorva-capture-w");

    bool stopped = false;
    {
        // Leaving the block destroys t, which has to request the stop and join; without the
        // request this loop would spin for ever.
        auto t = spawn_named("lorva-test", [&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace lorva
