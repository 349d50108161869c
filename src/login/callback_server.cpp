#include "login/callback_server.hpp"

#include <utility>  // before Asio's awaitable header, which uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "util/form.hpp"

namespace velmo::login {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kRequestLimit{10};

}  // namespace

std::string callbackPage(std::string_view message) {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmo</title></head>"
      "<body style=\"font-family:system-ui;text-align:center;padding:60px\"><h2>Velmo</h2><p>";
  page += message;
  page += "</p></body></html>";
  return page;
}

CallbackOutcome callbackOutcome(std::string_view query, std::string_view expectedState) {
  // A query that does not decode is treated as empty, which then fails the state check. The checks
  // run in order: state, then error, then code. For example, "state=s&error=access_denied" with
  // expected state s yields the denial, and a matching state with no code yields an empty code as
  // success.
  auto pairs = util::formDecode(query).value_or(std::vector<std::pair<std::string, std::string>>{});
  auto state = util::formValue(pairs, "state");
  if (!state || *state != expectedState)
    return {"Ошибка: несовпадение state.", util::fail("несовпадение state")};
  std::string error = util::formValue(pairs, "error").value_or("");
  if (!error.empty()) return {"Вход отменён.", util::fail("вход отклонён: " + error)};
  return {"Готово. Можно вернуться в приложение и закрыть эту вкладку.", util::formValue(pairs, "code").value_or("")};
}

struct CallbackServer::Impl {
  explicit Impl(std::string state) : expectedState(std::move(state)) {}

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      // Any accept error ends the loop, and no further connections are served after that.
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // This deadline covers reading the request. It is set again before the write, so each phase
    // gets its own 10 seconds.
    stream.expires_after(kRequestLimit);
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // The path is ignored; only the part after the first "?" is judged.
    std::string_view target(req.target().data(), req.target().size());
    auto question = target.find('?');
    CallbackOutcome outcome =
        callbackOutcome(question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
                        expectedState);
    http::response<http::string_body> res(http::status::ok, req.version());
    res.set(http::field::content_type, "text/html; charset=utf-8");
    // Only one request is served per connection, so the coroutine ends after this answer.
    res.keep_alive(false);
    res.body() = callbackPage(outcome.page);
    res.prepare_payload();
    stream.expires_after(kRequestLimit);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Only now: Login closes this server as soon as it has the outcome, and the browser
    // should have its page first.
    outcomes.trySend(std::move(outcome.code));
  }

  std::string expectedState;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  // One outcome of each kind can wait for Login; a handler never blocks on it.
  util::Chan<util::Result<std::string>> outcomes{2};
  std::jthread thread;
};

util::Result<std::unique_ptr<CallbackServer>> CallbackServer::Start(std::string expectedState) {
  auto impl = std::make_unique<Impl>(std::move(expectedState));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return util::fail("loopback: " + ec.message());
  // Port 0 asked the system for a free port, and the real port is read back here for RedirectURI.
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return util::fail("loopback: " + ec.message());
  asio::co_spawn(impl->io, impl->acceptLoop(), asio::detached);
  // The Impl keeps its address after ownership moves into CallbackServer. The destructor joins the
  // thread before impl_ is freed, so the pointer stays valid for as long as run uses it.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->io.run(); });
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() {
  // stop makes run return and leaves pending coroutines unfinished. The join has to come before
  // impl_ and the io_context it owns are destroyed.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string CallbackServer::RedirectURI() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/callback";
}

util::Chan<util::Result<std::string>>& CallbackServer::Outcomes() { return impl_->outcomes; }

}  // namespace velmo::login
