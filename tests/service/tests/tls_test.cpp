// The TLS listeners: a client that trusts the test authority connects to the
// valid certificate and refuses the one made for another host name.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "lorva/test_service/fixture.hpp"
#include "ws_client.hpp"

namespace lorva::test_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    // A verifying client (peer check, host-name check, SNI) that trusts only
    // the test authority.
    static beast::error_code handshake(beast::ssl_stream<beast::tcp_stream>& stream, std::uint16_t port,
                                       const std::string& host) {
        beast::error_code ec;
        beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (ec) return ec;
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
        stream.set_verify_callback(ssl::host_name_verification(host));
        stream.handshake(ssl::stream_base::client, ec);
        return ec;
    }

    static ssl::context client_context() {
        ssl::context ctx(ssl::context::tls_client);
        ctx.set_verify_mode(ssl::verify_peer);
        ctx.load_verify_file(service->ca_file());
        return ctx;
    }

    static inline std::unique_ptr<TestService> service;
};

TEST_F(TlsTest, ValidCertificateIsAcceptedForLocalhostAndTheLoopbackAddress) {
    for (std::string host : {"localhost", "127.0.0.1"}) {
        asio::io_context io;
        auto ctx = client_context();
        beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
        ASSERT_FALSE(handshake(stream, service->tls_port(), host)) << host;

        http::request<http::string_body> req{http::verb::get, "/auth/providers", 11};
        req.set(http::field::host, host);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        EXPECT_EQ(res.result_int(), 200u);
    }
    auto logged = service->requests("/auth/providers");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].tls);
}

TEST_F(TlsTest, WrongHostCertificateFailsVerification) {
    asio::io_context io;
    auto ctx = client_context();
    beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
    // OpenSSL's own name check as well, so that the reason is recorded: the
    // chain is trusted, only the name is wrong.
    ASSERT_EQ(SSL_set1_host(stream.native_handle(), "localhost"), 1);
    auto ec = handshake(stream, service->tls_wrong_host_port(), "localhost");
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec.category(), asio::error::get_ssl_category()) << ec.message();
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(ec.value())), SSL_R_CERTIFICATE_VERIFY_FAILED) << ec.message();
    auto verify = SSL_get_verify_result(stream.native_handle());
    EXPECT_EQ(verify, X509_V_ERR_HOSTNAME_MISMATCH) << X509_verify_cert_error_string(verify);
}

TEST_F(TlsTest, UntrustedAuthorityFailsVerification) {
    asio::io_context io;
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_peer);  // system roots only: the test authority is unknown
    ctx.set_default_verify_paths();
    beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
    EXPECT_TRUE(handshake(stream, service->tls_port(), "localhost"));
}

TEST_F(TlsTest, StreamingEndpointWorksOverTls) {
    lorva_ref::v1::ServerMessage ready;
    ready.mutable_session_ready()->set_continuous_audio(true);
    service->script_stream({{.steps = {step::send(ready)}}});

    asio::io_context io;
    auto ctx = client_context();
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
    ASSERT_FALSE(handshake(ws.next_layer(), service->tls_port(), "localhost"));
    ws.handshake("localhost:" + std::to_string(service->tls_port()), "/ws?token=secure");
    beast::flat_buffer buffer;
    ws.read(buffer);
    lorva_ref::v1::ServerMessage got;
    ASSERT_TRUE(got.ParseFromString(beast::buffers_to_string(buffer.data())));
    EXPECT_TRUE(got.session_ready().continuous_audio());
    ws.close(websocket::close_code::normal);
    ASSERT_TRUE(service->wait_stream_ended(1));
    auto c = service->stream_connections().at(0);
    EXPECT_TRUE(c.tls);
    EXPECT_EQ(c.token, "secure");
}

}  // namespace
}  // namespace lorva::test_service
