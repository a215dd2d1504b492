/*
 * Runs one io_context on a fixed set of named worker threads and tracks, per thread, which Runtime
 * is current. The work guard keeps idle workers inside run() until stop() releases it, stops the
 * context and joins them. Workers and scopes holding an Enter set the thread-local pointer that
 * current_executor() reads.
 */
#include "lorva/core/rt/runtime.hpp"

#include <latch>

#include "lorva/thread.hpp"

namespace lorva::rt {

namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime::Runtime() : work_(std::in_place, io_.get_executor()) {
    // Returns once every worker is named and running.
    std::latch started(kWorkers);
    for (int i = 0; i < kWorkers; ++i)
        workers_.push_back(spawn_named("lorva-core", [this, &started] {
            Enter enter(*this);
            started.count_down();
            io_.run();
        }));
    started.wait();
}

Runtime::~Runtime() { stop(); }

Executor Runtime::executor() { return io_.get_executor(); }

// A second call finds no workers left, so the destructor may follow an explicit stop.
void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
}

// The previous pointer is kept so that nested guards unwind to the outer runtime.
Runtime::Enter::Enter(Runtime& runtime) : previous_(current_runtime) { current_runtime = &runtime; }

Runtime::Enter::~Enter() { current_runtime = previous_; }

std::optional<Executor> current_executor() {
    if (!current_runtime) return std::nullopt;
    return current_runtime->executor();
}

namespace detail {

// An executor of another type gives a null target and counts as not stopped.
bool run_time_stopped(const boost::asio::any_io_executor& executor) {
    auto* io = executor.target<boost::asio::io_context::executor_type>();
    return io != nullptr && io->context().stopped();
}

}  // namespace detail

}  // namespace lorva::rt
