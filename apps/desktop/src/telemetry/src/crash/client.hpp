// Inside the crash module: the transport and the state shared by the
// reporting functions and the fatal-error handlers.
#pragma once

#include "lorva/crash/crash.hpp"
#include "lorva/net/http.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lorva::crash {

// Delivers envelopes on its own thread ("lorva-crash") so that capturing
// never waits for the network.
class Client {
public:
    Client(ClientSettings settings, net::ClientSettings http);
    ~Client();

    // Filters, builds the envelope and queues it. False when nothing was
    // queued (filtered out, queue full, or this thread is already inside).
    bool capture(CrashEvent event);
    bool flush(std::chrono::milliseconds limit);
    const ClientSettings& settings() const { return settings_; }

private:
    void run(std::stop_token stop);

    ClientSettings settings_;
    net::Client http_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;
    std::deque<std::string> queue_;
    bool sending_ = false;
    std::jthread thread_;
};

std::shared_ptr<Client> current_client();
void set_current_client(std::shared_ptr<Client> client);

// Set once a fatal error has been reported, so that the abort that follows
// does not leave a second record.
extern std::atomic<bool> g_fatal_reported;

// The folder of the signal record; set by init.
std::optional<std::filesystem::path> state_dir();
std::filesystem::path record_path(const std::filesystem::path& dir);

// "SIGSEGV", … ("signal N" for others).
std::string signal_name(int sig);

// Return addresses of the calling thread, innermost first.
std::vector<std::uintptr_t> stack_frames();

}  // namespace lorva::crash
