// A plain HTTP/1.1 server on 127.0.0.1 for tests: records every request and
// answers with what the test's handler returns (200 with an empty body by
// default). By default one connection at a time, closed after each answer;
// with `Connections::KeepAlive` each connection has a thread of its own and
// stays open for further requests. `connections()` counts those accepted.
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
    // Sends the body one byte at a time with this gap (until the server stops).
    std::chrono::milliseconds byte_gap{0};
    // Announced instead of the body's size. A length past the body's cuts the
    // answer short: the body is sent and the connection closed.
    std::optional<std::size_t> content_length;
    // Sends the head and this many bytes of the body, then nothing more,
    // holding the connection open (until the client gives up or the server
    // stops).
    std::optional<std::size_t> stall_after;
    // Sent byte for byte instead of an answer made of the fields above; the
    // connection is closed after it. For heads this server would not write
    // (no Content-Length, odd values).
    std::optional<std::string> raw;

    // A redirect to `location`: another path, or an address on another server.
    static Reply redirect(std::string location, int status = 302);
    // Announces `announced` bytes but sends only `body`, then closes.
    static Reply cut_short(std::string body, std::size_t announced);
};

enum class Connections { CloseEach, KeepAlive };

// A certificate and its key (PEM files) for a server that speaks TLS.
struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class LoopbackServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler = {}, std::optional<TlsFiles> tls = std::nullopt,
                            Connections connections = Connections::CloseEach);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>" ("https://…" with TLS)

    std::vector<ReceivedRequest> requests() const;
    std::size_t connections() const;
    // Waits (up to a generous limit) until at least `count` requests arrived.
    bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;

private:
    void serve();
    struct Connection;
    void serve_connection(int fd);
    // False when the connection cannot carry another request.
    bool handle(Connection& conn);
    bool stopping() const;

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX when serving TLS
    int listen_fd_ = -1;
    int port_ = 0;
    Connections mode_;
    bool stopping_ = false;
    std::size_t accepted_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> connection_threads_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace lorva::net::testing
