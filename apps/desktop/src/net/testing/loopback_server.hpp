// A plain HTTP/1.1 server on 127.0.0.1 for tests: records every request and
// answers with what the test's handler returns (200 with an empty body by
// default). One connection at a time, closed after each answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lorva::net::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hang = false;  // never answer (until the server stops)
};

// A certificate and its key (PEM files) for a server that speaks TLS.
struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class LoopbackServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler = {}, std::optional<TlsFiles> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>" ("https://…" with TLS)

    std::vector<ReceivedRequest> requests() const;
    // Waits (up to a generous limit) until at least `count` requests arrived.
    bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;

private:
    void serve();
    struct Connection;
    void handle(Connection& conn);

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX when serving TLS
    int listen_fd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace lorva::net::testing
