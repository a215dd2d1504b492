// A browser for tests, started as "xdg-open URL": it requests the URL and
// follows every redirect ("Location") on plain http to 127.0.0.1, as a
// browser would, until an answer that is not a redirect. Each address it
// requests is appended as a line to the file LORVA_FAKE_BROWSER_LOG names,
// and the status and body of the last answer follow (lines "status: N" and
// "body: …"). Like xdg-open handing a link to a running browser, it returns
// at once with success and browses in a process of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

struct Answer {
    int status = 0;
    std::string location;
    std::string body;
};

void note(const std::string& line) {
    if (const char* log = std::getenv("LORVA_FAKE_BROWSER_LOG")) std::ofstream(log, std::ios::app) << line << '\n';
}

std::optional<Answer> get(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    const std::size_t slash = url.find_first_of("/?", prefix.size());
    const int port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    if (target[0] == '?') target = "/" + target;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: lorva-fake-browser\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);

    Answer answer;
    if (raw.size() > 12) answer.status = std::atoi(raw.substr(9, 3).c_str());
    const std::size_t end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, end);
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (line.size() > 9 && (line.rfind("Location:", 0) == 0 || line.rfind("location:", 0) == 0)) {
            answer.location = line.substr(9);
            answer.location.erase(0, answer.location.find_first_not_of(' '));
        }
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const pid_t browser = ::fork();
    if (browser < 0) return 1;
    if (browser > 0) return 0;
    // The caller's output stays free of the browsing process.
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    std::string url = argv[1];
    for (int hop = 0; hop < 10; ++hop) {
        note(url);
        auto answer = get(url);
        if (!answer) {
            note("status: unreachable");
            return 1;
        }
        if (answer->status / 100 != 3 || answer->location.empty()) {
            note("status: " + std::to_string(answer->status));
            note("body: " + answer->body);
            return 0;
        }
        url = answer->location;
    }
    return 1;
}
