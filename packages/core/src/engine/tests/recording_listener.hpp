// Test helpers: a listener that records every event, and the pipeline's
// outbound queue read back as messages.
#pragma once

#include <boost/asio/io_context.hpp>

#include <mutex>
#include <optional>
#include <vector>

#include "lorva/core/channel_sink.hpp"
#include "lorva/core/events.hpp"

namespace lorva::engine::testing {

class RecordingListener final : public EventListener {
public:
    void on_event(Event event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    template <class E>
    std::vector<E> of() const {
        std::vector<E> out;
        for (auto& e : events())
            if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// An outbound queue that nobody serves: the test reads it back.
struct Outbound {
    explicit Outbound(std::size_t capacity = 4096) {
        auto [tx, rx] = rt::make_queue<v1::ClientMessage>(io.get_executor(), capacity);
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    std::vector<v1::ClientMessage> drain() {
        std::vector<v1::ClientMessage> out;
        while (auto m = receiver.try_receive()) out.push_back(std::move(*m));
        return out;
    }

    boost::asio::io_context io;
    rt::Sender<v1::ClientMessage> sender;
    rt::Receiver<v1::ClientMessage> receiver;
};

template <class M>
std::vector<M> only(const std::vector<v1::ClientMessage>& messages) {
    std::vector<M> out;
    for (auto& m : messages)
        if (auto* x = std::get_if<M>(&m.msg)) out.push_back(*x);
    return out;
}

// 16 kHz mono, one channel: what the pipeline sees unchanged by resampling.
inline AudioChunk mono16k(std::vector<float> samples, uint64_t t_ms = 0) {
    return AudioChunk{std::move(samples), t_ms, 16000, 1, Channel::Speaker};
}

}  // namespace lorva::engine::testing
