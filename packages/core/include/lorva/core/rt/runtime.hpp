// The engine's asynchronous run time: one Boost.Asio io_context served by
// two worker threads named "lorva-core".
//
// Tasks are C++ coroutines (boost::asio::awaitable) started on executor().
// Code that spawns tasks without being handed an executor (ws::spawn) uses
// the run time that is current on the calling thread: the workers have their
// own run time current, other threads enter it with a Runtime::Enter guard.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace lorva::rt {

using Executor = boost::asio::any_io_executor;

class Runtime {
public:
    static constexpr int kWorkers = 2;

    // Starts the workers; returns once they run.
    Runtime();
    // Stops the workers and joins them; tasks still pending are destroyed
    // with the io_context.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();

    // Makes this run time current on the calling thread while alive.
    // Guards nest; each restores what was current before it.
    class Enter {
    public:
        explicit Enter(Runtime& runtime);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        Runtime* previous_;
    };

    // Stops and joins the workers; safe to call more than once. Must not be
    // called from a worker.
    void stop();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::jthread> workers_;
};

// The executor of the run time current on this thread, if any.
std::optional<Executor> current_executor();

}  // namespace lorva::rt
