// The recognition thread of one channel: takes closed segments from an
// unbounded queue, recognises them one by one and reports the text.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lorva/core/channel_sink.hpp"

namespace lorva::engine {

class LocalWorker {
public:
    // Starts the thread "lorva-stt-<channel>"; fails when it cannot start.
    static Result<std::unique_ptr<LocalWorker>> start(Channel channel, std::shared_ptr<SpeechRecognizer> recognizer,
                                                      std::optional<std::string> language,
                                                      rt::Sender<v1::ClientMessage> outbound,
                                                      std::shared_ptr<EventListener> listener);
    // Closes the queue and waits until every queued job has been reported.
    ~LocalWorker();

    // False when the thread is gone (the job is dropped).
    bool submit(LocalJob job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<LocalJob> jobs;
        bool closed = false;
        bool consumer_gone = false;
    };
    LocalWorker() = default;
    static void run(Queue& queue, Channel channel, SpeechRecognizer& recognizer, std::optional<std::string> language,
                    rt::Sender<v1::ClientMessage>& outbound, const std::shared_ptr<EventListener>& listener);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::jthread thread_;
};

}  // namespace lorva::engine
