// The project's own stand-in for the Lorva service: the HTTP API, the
// streaming endpoint, usage-event and crash-report capture, and a Google
// sign-in stand-in, all on loopback, scripted per test through /__control/.
//
// Usage: lorva_test_service [--port N] [--tls-port N] [--tls-wrong-host-port N]
//                           [--state-dir DIR] [--dev] [--exit-on-stdin-eof]
// Prints one line when it listens:
//   lorva-test-service http=P https=P https_wrong_host=P ca_file=PATH state_dir=DIR
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "byok.hpp"
#include "server.hpp"
#include "state.hpp"
#include "tls_material.hpp"

using namespace lorva::test_service;

namespace {

// Returns 2 for main to pass on as the exit status, which sets it apart from the 1 used for
// exceptions.
int usage(const std::string& why) {
    std::cerr << "lorva_test_service: " << why
              << "\nusage: lorva_test_service [--port N] [--tls-port N] [--tls-wrong-host-port N] "
                 "[--state-dir DIR] [--dev] [--exit-on-stdin-eof]\n";
    return 2;
}

// Writes port only on success. Trailing characters, as in "80x", are refused, and 0 is accepted. A
// number too large for long is clamped by strtol and then fails the range check.
bool parse_port(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Without this, writing to a connection the peer has closed could end the process; now the
    // write reports an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the io_context further down, so it is destroyed after it and outlives the
    // handlers that refer to it.
    State state;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances i past the value, so the loop does not read it as an option; gives null when
        // the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--dev") {
            state.options.dev = true;
        } else if (arg == "--exit-on-stdin-eof") {
            state.options.exit_on_stdin_eof = true;
        } else if (arg == "--port" || arg == "--tls-port" || arg == "--tls-wrong-host-port") {
            const char* v = value();
            // Selects the field that parse_port() fills in, so the three port options share one
            // branch.
            auto& port = arg == "--port" ? state.options.port
                         : arg == "--tls-port" ? state.options.tls_port
                                               : state.options.tls_wrong_host_port;
            if (!v || !parse_port(v, port)) return usage(arg + " needs a port number");
        } else if (arg == "--state-dir") {
            const char* v = value();
            if (!v) return usage("--state-dir needs a folder");
            state.options.state_dir = v;
        } else {
            return usage("unknown argument " + arg);
        }
    }
    try {
        if (state.options.state_dir.empty()) {
            std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                               "/lorva-test-service-XXXXXX";
            // mkdtemp replaces the X characters in place, so tmpl holds the real folder name
            // afterwards.
            if (!mkdtemp(tmpl.data())) return usage("cannot make a state folder");
            state.options.state_dir = tmpl;
        }
        // Needs the state folder settled above. The key pair is also stored before the listeners
        // start, so that it is in place for the first request.
        auto tls = make_tls_files(state.options.state_dir);
        auto pair = x25519_generate();
        state.byok_private = pair.private_key;
        state.byok_public = pair.public_key;

        boost::asio::io_context io;
        start_listeners(io, state, tls);

        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        // Stopping the context makes io.run() return, and main then ends with 0.
        signals.async_wait([&](auto, int) { io.stop(); });

        // When the parent (a test fixture) goes away, its end of our stdin
        // closes: stop then, so that no service outlives its tests.
        boost::asio::posix::stream_descriptor input(io);
        char scratch[256];
        // A named std::function lets the handler pass itself to the next read. It is captured by
        // reference, as are input and scratch, so all three must live until io.run() has returned.
        std::function<void(boost::system::error_code, std::size_t)> on_input =
            [&](boost::system::error_code ec, std::size_t) {
                if (ec) {
                    io.stop();
                    return;
                }
                // Whatever arrives is discarded; reading goes on only to notice the end of input,
                // which is reported as an error code.
                input.async_read_some(boost::asio::buffer(scratch), on_input);
            };
        if (state.options.exit_on_stdin_eof) {
            // The stream descriptor closes what it owns, so it gets a duplicate and stdin itself
            // stays open.
            input.assign(::dup(STDIN_FILENO));
            input.async_read_some(boost::asio::buffer(scratch), on_input);
        }

        // Printed after start_listeners(), and std::endl flushes it, so a parent reading through a
        // pipe gets the line before io.run() blocks.
        std::cout << "lorva-test-service http=" << state.port << " https=" << state.tls_port
                  << " https_wrong_host=" << state.tls_wrong_host_port << " ca_file=" << state.ca_file
                  << " state_dir=" << state.options.state_dir << std::endl;
        if (state.options.dev)
            std::cout << "lorva-test-service: development mode; API at http://127.0.0.1:" << state.port
                      << ", e-mail codes are printed here" << std::endl;
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "lorva_test_service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
