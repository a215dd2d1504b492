/*
 * Recognises the speech segments of one channel on a thread of its own, so that submitting a
 * segment never waits for the recogniser. submit() appends a job under the queue's mutex and wakes
 * run(), which takes jobs in order, offers non-empty text to the outbound queue and emits an
 * event. The worker and the thread's closure share ownership of the queue, and its two flags tell
 * each side that the other is done. Destruction closes the queue and joins the thread, which first
 * works off what is still queued.
 */
#include "local_worker.hpp"

#include <system_error>

#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::engine {

namespace {
constexpr const char* kLog = "engine::pipeline";
}

Result<std::unique_ptr<LocalWorker>> LocalWorker::start(Channel channel, std::shared_ptr<SpeechRecognizer> recognizer,
                                                        std::optional<std::string> language,
                                                        rt::Sender<v1::ClientMessage> outbound,
                                                        std::shared_ptr<EventListener> listener) {
    // An empty language counts as none, so the recogniser gets nullopt and not an empty string.
    if (language && language->empty()) language.reset();
    std::unique_ptr<LocalWorker> worker(new LocalWorker());
    auto queue = worker->queue_;
    try {
        worker->thread_ = spawn_named(
            "lorva-stt-" + std::string(channel_name(channel)),
            [queue, channel, recognizer = std::move(recognizer), language = std::move(language),
             outbound = std::move(outbound), listener = std::move(listener)]() mutable {
                // Its destructor runs however the thread function ends, so submit() then returns
                // false instead of queueing jobs that nobody takes.
                struct Gone {
                    Queue& q;
                    ~Gone() {
                        std::lock_guard lock(q.mutex);
                        q.consumer_gone = true;
                    }
                } gone{*queue};
                // An exception that left the thread function would terminate the whole process.
                try {
                    run(*queue, channel, *recognizer, std::move(language), outbound, listener);
                } catch (const std::exception& e) {
                    log::error(kLog, "local stt thread ended abnormally", {{"error", e.what()}});
                } catch (...) {
                    log::error(kLog, "local stt thread ended abnormally");
                }
            });
    } catch (const std::system_error& e) {
        return fail(std::string("spawn local stt thread: ") + e.what());
    }
    return worker;
}

LocalWorker::~LocalWorker() {
    {
        std::lock_guard lock(queue_->mutex);
        // Set under the mutex so that run() cannot miss it between testing its condition and going
        // to sleep.
        queue_->closed = true;
    }
    queue_->ready.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool LocalWorker::submit(LocalJob job) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->consumer_gone || queue_->closed) return false;
        queue_->jobs.push_back(std::move(job));
    }
    queue_->ready.notify_one();
    return true;
}

void LocalWorker::run(Queue& queue, Channel channel, SpeechRecognizer& recognizer,
                      std::optional<std::string> language, rt::Sender<v1::ClientMessage>& outbound,
                      const std::shared_ptr<EventListener>& listener) {
    for (;;) {
        LocalJob job;
        {
            std::unique_lock lock(queue.mutex);
            queue.ready.wait(lock, [&] { return !queue.jobs.empty() || queue.closed; });
            // The wait ends with an empty queue only after closing, so jobs queued before that are
            // still done.
            if (queue.jobs.empty()) return;
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        // The lock is released by now, so submit() can add jobs during a long recognition.
        const auto started = MonoClock::now();
        std::string text;
        std::optional<std::string_view> lang;
        if (language) lang = *language;
        if (auto result = recognizer.transcribe(job.samples, lang)) text = std::move(result->text);
        else log::warn(kLog, "local stt failed", {{"error", result.error()}});
        const double elapsed_ms = std::chrono::duration<double, std::milli>(MonoClock::now() - started).count();
        if (!text.empty()) {
            v1::LocalTranscript transcript{wire_channel(channel), text, job.t_start, job.t_end, true};
            // Does not wait for room: a full queue costs the transcript, but the event below is
            // still emitted.
            auto sent = outbound.try_send(v1::ClientMessage{std::move(transcript)});
            if (sent != rt::TrySend::Ok)
                log::warn(kLog, "outbound full, dropping local transcript",
                          {{"error", sent == rt::TrySend::Full ? "full" : "closed"}});
        }
        // Emitted for failed and empty recognitions too, with empty text.
        engine::emit(listener, event::LocalTranscribed{std::move(text), job.t_start, job.t_end, elapsed_ms, channel});
    }
}

}  // namespace lorva::engine
