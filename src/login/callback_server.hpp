#pragma once
// The one-shot HTTP server on the loopback interface where the browser brings the sign-in's
// answer. It serves every path with a small page and hands the first outcome to Login.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/chan.hpp"
#include "util/error.hpp"

namespace velmo::login {

// What one callback request means: the page's message and the code or the error.
struct CallbackOutcome {
  std::string page;                 // the paragraph shown in the browser
  util::Result<std::string> code;   // the code, or "вход отклонён: …" / "несовпадение state"
};

// Decides on a request's query (without "?") against the expected state, compared exactly
// with the first "state" value.
CallbackOutcome callbackOutcome(std::string_view query, std::string_view expectedState);

// The HTML page around a message.
std::string callbackPage(std::string_view message);

class CallbackServer {
 public:
  // Listens on 127.0.0.1 with a free port and serves on a thread of its own; the error is
  // "loopback: …".
  static util::Result<std::unique_ptr<CallbackServer>> Start(std::string expectedState);
  ~CallbackServer();  // stops serving and joins the thread

  // "http://127.0.0.1:PORT/callback".
  std::string RedirectURI() const;
  // The outcomes in the order they came; never blocks the server (later ones are dropped).
  util::Chan<util::Result<std::string>>& Outcomes();

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::login
