/*
 * Checks that a Runtime starts its workers, names them, joins them on stop, and is current on the
 * right threads. Threads are counted through the Linux /proc file system, and work is posted to
 * the executor with a future to bring the answer back.
 */
#include "lorva/core/rt/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "lorva/thread.hpp"

namespace lorva::rt {
namespace {

namespace asio = boost::asio;

int threads_named(const std::string& name) {
    int count = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

TEST(Runtime, RunsTwoNamedWorkersUntilStopped) {
    // Counted first so that threads of the same name from elsewhere in the process do not matter.
    int before = threads_named("lorva-core");
    {
        Runtime runtime;
        auto name = asio::post(runtime.executor(), asio::use_future([] { return current_thread_name(); }));
        EXPECT_EQ(name.get(), "lorva-core");
        // An exact count works right away because the constructor waits for its workers to be
        // running.
        EXPECT_EQ(threads_named("lorva-core"), before + 2);
        runtime.stop();
        EXPECT_EQ(threads_named("lorva-core"), before);
    }
}

TEST(Runtime, IsCurrentOnItsWorkersAndInsideAnEnterGuard) {
    Runtime runtime;
    // The test thread is no worker, so owning a Runtime does not make it current here.
    EXPECT_FALSE(current_executor());
    auto on_worker = asio::post(runtime.executor(), asio::use_future([] { return current_executor().has_value(); }));
    EXPECT_TRUE(on_worker.get());
    {
        Runtime::Enter enter(runtime);
        ASSERT_TRUE(current_executor());
        EXPECT_TRUE(*current_executor() == runtime.executor());
    }
    EXPECT_FALSE(current_executor());
}

}  // namespace
}  // namespace lorva::rt
