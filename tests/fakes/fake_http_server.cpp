/*
 * Runs a small HTTP/1.1 server, plain or over TLS, on one background thread that drives a single
 * io_context. An accept loop starts one coroutine per connection. That coroutine reads a request,
 * records it, asks the handler for an Action and carries it out, then repeats while the connection
 * is kept alive. The recorded requests and the handler are shared with the test's threads under
 * one mutex, and a condition variable wakes whoever waits for requests to arrive. At the end, a
 * helper makes the certificate and key that a TLS server can be built with.
 */
#include "fakes/fake_http_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <set>
#include <stdexcept>

namespace zentrovask::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The comparison is exact and recorded names are lower case, so asking for "Content-Type" finds
// nothing.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct FakeHttpServer::Impl {
  // Declared first so that it goes last: its pending coroutines refer to the
  // members below while they are destroyed.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Null means plain HTTP. It is set before the thread starts and only read afterwards, so it
  // needs no lock.
  std::unique_ptr<ssl::context> tls;
  std::thread thread;

  // Guards `requests` and `handler`, which the server's thread and the test's threads both use.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<RecordedRequest> requests;
  Handler handler;

  // Runs on the server's thread. The index is the list's size before the push, so numbering
  // restarts at 0 after clear(). Waiters are woken before the handler runs, so wait_for_requests()
  // can return while the reply is still to come.
  Action decide(RecordedRequest request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      request.index = requests.size();
      requests.push_back(request);
      // The handler is copied and called without the lock, so it may itself call requests() or
      // set_handler(). It still occupies the only thread: while it blocks, no other connection
      // moves.
      current = handler;
    }
    arrived.notify_all();
    return current ? current(request) : Action{};
  }

  // Works on a bare socket and on a TLS stream alike. Returning means the connection is finished;
  // the calling coroutine owns the stream and lets it go.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives outside the loop because a read may take in bytes of the next request, which the next
    // round must find here.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 64 << 20 is 67,108,864 bytes. A larger body makes the read fail, which ends the connection
      // without recording the request.
      parser.body_limit(64 << 20);
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      // Also the normal way out, when the client closes a kept-alive connection between requests.
      if (ec) co_return;
      auto& message = parser.get();
      RecordedRequest recorded;
      recorded.method = std::string(message.method_string());
      recorded.target = std::string(message.target());
      for (const auto& field : message) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        recorded.headers.emplace_back(name, std::string(field.value()));
      }
      recorded.body = message.body();
      Action action = decide(std::move(recorded));

      auto executor = co_await asio::this_coro::executor;
      // The delay comes before hanging, closing and raw replies too. Only this coroutine waits;
      // other connections go on meanwhile.
      if (action.delay.count() > 0) {
        asio::steady_timer timer(executor, action.delay);
        co_await timer.async_wait(use_tuple);
      }
      // The suspended coroutine keeps the socket open, so the client sees a live connection
      // without an answer.
      if (action.hang) {
        asio::steady_timer timer(executor, std::chrono::hours(24));
        co_await timer.async_wait(use_tuple);
        co_return;
      }
      if (action.close_without_reply) co_return;
      if (!action.raw.empty()) {
        for (;;) {
          auto written = co_await asio::async_write(stream, asio::buffer(action.raw), use_tuple);
          // Without `raw_every` the bytes go out once and the connection ends, as raw text says
          // nothing here about keeping it alive. With 50 ms they are sent again after each 50 ms
          // pause until a write fails.
          if (std::get<0>(written) || action.raw_every.count() <= 0) co_return;
          asio::steady_timer pause(executor, action.raw_every);
          co_await pause.async_wait(use_tuple);
        }
      }
      http::response<http::string_body> reply{static_cast<http::status>(action.status), 11};
      if (!action.body.empty()) reply.set(http::field::content_type, action.content_type);
      reply.body() = action.body;
      reply.keep_alive(message.keep_alive());
      // Sets Content-Length from the body, so that the client can tell where the reply ends on a
      // connection that stays open.
      reply.prepare_payload();
      co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !message.keep_alive()) co_return;
    }
  }

  // The socket is taken by value, so the coroutine's frame owns it and destroying the frame closes
  // it. `impl` is a plain pointer and must outlive the coroutine.
  static asio::awaitable<void> plain_connection(Impl* impl, tcp::socket socket) {
    co_await impl->serve(socket);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  static asio::awaitable<void> tls_connection(Impl* impl, tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), *impl->tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    // A client that rejects the certificate ends here, so nothing is recorded for it.
    if (ec) co_return;
    co_await impl->serve(stream);
  }

  static asio::awaitable<void> accept_loop(Impl* impl) {
    for (;;) {
      tcp::socket socket(impl->io);
      auto accepted = co_await impl->acceptor.async_accept(socket, use_tuple);
      if (auto error = std::get<0>(accepted)) {
        // Out of file descriptors under a flood of connections: the pending
        // ones wait in the backlog until a connection closes. Anything else
        // (the acceptor closed) ends the loop.
        if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
          asio::steady_timer pause(impl->io, std::chrono::milliseconds(10));
          co_await pause.async_wait(use_tuple);
          continue;
        }
        co_return;
      }
      // Connections run detached, so a slow or hanging one does not keep the loop from accepting
      // the next.
      if (impl->tls) {
        asio::co_spawn(impl->io, tls_connection(impl, std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(impl->io, plain_connection(impl, std::move(socket)), asio::detached);
      }
    }
  }
};

FakeHttpServer::FakeHttpServer(unsigned short port, std::optional<TlsIdentity> tls)
    : impl_(std::make_shared<Impl>()), tls_(tls.has_value()) {
  if (tls) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(tls->private_key_pem), ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // With port 0 the system picks the port at bind, so the real number has to be read back. The
  // socket already listens, so clients can connect as soon as the constructor returns.
  port_ = impl_->acceptor.local_endpoint().port();
  // Must be queued before the thread starts: run() returns at once when the io_context has no
  // work.
  asio::co_spawn(impl_->io, Impl::accept_loop(impl_.get()), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts the requests held since the last clear(), and returns at once when there are already
// enough.
bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void FakeHttpServer::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// The joinable check makes a second call do nothing, as when the destructor follows an explicit
// stop(). The acceptor is closed only after the join, because the accept loop uses it on the other
// thread. A handler must not call this, since the thread cannot join itself.
void FakeHttpServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  // Refuse new connections at once; open ones end when the server is destroyed.
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

TlsIdentity make_self_signed_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EVP_EC_gen failed");
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago, which tolerates a clock that runs slightly behind, until 24 hours from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients match the host against the alternative names, and base_url() uses the IP address, so
  // the IP entry is needed. CA:TRUE lets a client load this same certificate as its trusted root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The certificate takes a copy of the extension, so ours is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, key, EVP_sha256());

  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
  };
  TlsIdentity identity;
  identity.certificate_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  // No cipher is given, so the key is written unencrypted and loads without a password.
  identity.private_key_pem =
      to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

}  // namespace zentrovask::fakes
