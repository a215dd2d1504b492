// The job queue and guard that both shells' worker threads are built on.
//
// Threads. Any thread pushes; the threads that pop stop when asked.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "lorva/error.hpp"
#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::shell {

// Runs `fn`, logging what it throws under `target`: one faulty job must not
// end the thread that serves everyone.
inline void run_guarded(const std::function<void()>& fn, std::string_view target, std::string_view where) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error(target, "job ended with an exception", {{"thread", where}, {"error", e.what()}});
    } catch (...) {
        log::error(target, "job ended with an exception", {{"thread", where}});
    }
}

// A queue of jobs served by named threads until they are asked to stop.
class JobQueue {
public:
    void push(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
        }
        ready_.notify_one();
    }

    // The next job, or none once `stop` is requested (queued jobs are dropped).
    std::optional<std::function<void()>> pop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return !jobs_.empty(); });
        if (stop.stop_requested()) return std::nullopt;
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        return fn;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> jobs_;
};

// A thread `name` that runs the jobs of `queue`, one after the other, until
// it is asked to stop. `queue` outlives the thread.
inline std::jthread serve_jobs(JobQueue& queue, std::string_view target, std::string name) {
    return spawn_named(name, [&queue, target, name](std::stop_token stop) {
        while (auto job = queue.pop(stop)) run_guarded(*job, target, name);
    });
}

// Runs `fn` on a thread "lorva-blocking" of its own and waits for it: the
// shells' run_blocking. The error is the system's text when the thread
// cannot start, or the text of what `fn` threw.
inline Status run_on_blocking_thread(const std::function<void()>& fn) {
    std::string error;
    try {
        auto worker = spawn_named("lorva-blocking", [&] {
            try {
                fn();
            } catch (const std::exception& e) {
                error = e.what();
                if (error.empty()) error = "the blocking job failed";
            } catch (...) {
                error = "the blocking job failed";
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    if (!error.empty()) return fail(error);
    return {};
}

}  // namespace lorva::shell
