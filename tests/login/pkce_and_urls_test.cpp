// Proof keys, the service's base URL and the loopback callback's decisions.

#include <gtest/gtest.h>

#include <regex>

#include "login/callback_server.hpp"
#include "login/login.hpp"
#include "pkce/pkce.hpp"
#include "util/form.hpp"

namespace velmo {
namespace {

// A fixed input and output pin Challenge to one exact transformation, so a change of hash,
// alphabet or padding fails here.
TEST(Pkce, ChallengeOfTheKnownVerifier) {
  // The worked example of the S256 method.
  EXPECT_EQ(pkce::Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Two calls must give different verifiers. Each verifier must be exactly 43 URL-safe characters,
// and each pair must carry the challenge that Challenge computes from its own verifier.
TEST(Pkce, GeneratedVerifiersAreFreshUrlSafeAndMatchTheirChallenge) {
  auto a = pkce::Generate();
  auto b = pkce::Generate();
  EXPECT_NE(a.Verifier, b.Verifier);
  for (const auto& p : {a, b}) {
    EXPECT_TRUE(std::regex_match(p.Verifier, std::regex("[A-Za-z0-9_-]{43}"))) << p.Verifier;
    EXPECT_EQ(p.Challenge, pkce::Challenge(p.Verifier));
    EXPECT_EQ(p.Challenge.size(), 43u);
  }
}

// ws becomes http and wss becomes https, while https stays as it is. Path, query, fragment and
// user info are dropped; an explicit port and a bracketed IPv6 host are kept. Empty or unparsable
// input gives an empty string, as do an unclosed bracket, a non-numeric port and a space in the
// host.
TEST(BaseFromSignal, KeepsSchemeHostAndPortOnly) {
  struct Case {
    const char* signal;
    const char* base;
  } cases[] = {
      {"wss://rv.example.com:8443/ws", "https://rv.example.com:8443"},
      {"ws://127.0.0.1:8080/ws?x=1#f", "http://127.0.0.1:8080"},
      {"wss://rv.example.com/ws", "https://rv.example.com"},
      {"ws://[::1]:9000/ws", "http://[::1]:9000"},
      {"https://rv.example.com/ws", "https://rv.example.com"},
      {"ws://user@host:1/ws", "http://host:1"},
      {"", ""},
      {"::not a url", ""},
      {"ws://[::1/ws", ""},
      {"ws://host:80a/ws", ""},
      {"ws://ho st/ws", ""},
  };
  // All cases share one assertion, so the streamed signal names the failing one.
  for (const auto& c : cases) EXPECT_EQ(login::BaseFromSignal(c.signal), c.base) << c.signal;
}

// Every case expects state S1, and the state check comes before anything else. A missing,
// differently cased, longer or non-first state gives the mismatch page and error, even when a code
// or an error is present. So does any query that fails to percent-decode. Only with a matching
// state does a non-empty error give the cancelled page; otherwise the decoded code, possibly
// empty, is returned.
TEST(CallbackOutcome, StateDecidesFirstThenTheError) {
  struct Case {
    const char* query;
    const char* page;
    const char* code;   // nullptr: an error
    const char* error;
  } cases[] = {
      {"code=abc&state=S1", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "abc", nullptr},
      {"state=S1", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "", nullptr},
      {"state=S1&error=access_denied", "Вход отменён.", nullptr, "вход отклонён: access_denied"},
      {"code=abc&state=S2", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"code=abc", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"state=s1&code=abc", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"state=S1x&code=abc", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      // Only the first state counts.
      {"state=S2&state=S1&code=abc", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"state=S1&state=S2&code=abc", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "abc", nullptr},
      {"state=S%31&code=a%2Bb", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "a+b", nullptr},
      {"error=access_denied", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      // A malformed query has no state at all, whatever else it carries.
      {"state=S1&code=%zz", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"state=S1&code=ab%4", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"%&state=S1", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      {"", "Ошибка: несовпадение state.", nullptr, "несовпадение state"},
      // Empty parts are skipped, an empty error is none, and a name without "=" is empty.
      {"&&state=S1&&code=abc&", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "abc", nullptr},
      {"state=S1&error=&code=abc", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "abc", nullptr},
      {"state=S1&code", "Готово. Можно вернуться в приложение и закрыть эту вкладку.", "", nullptr},
      {"state=S1&error=%3Cb%3E", "Вход отменён.", nullptr, "вход отклонён: <b>"},
  };
  for (const auto& c : cases) {
    auto outcome = login::callbackOutcome(c.query, "S1");
    EXPECT_EQ(outcome.page, c.page) << c.query;
    if (c.code) {
      // ASSERT ends the whole test, not just this case, before an absent code would be
      // dereferenced.
      ASSERT_TRUE(outcome.code) << c.query;
      EXPECT_EQ(*outcome.code, c.code) << c.query;
    } else {
      ASSERT_FALSE(outcome.code) << c.query;
      // When no code is held, outcome.code carries the error whose message is compared.
      EXPECT_EQ(outcome.code.error().message, c.error) << c.query;
    }
  }
}

// Only pieces of the page are checked: the doctype at the start, then the charset, title, heading,
// inline style and the message inside a paragraph. Whatever lies between them is not checked.
TEST(CallbackPage, CarriesTheMessageInTheFixedFrame) {
  std::string page = login::callbackPage("Вход отменён.");
  // rfind with position 0 can only match at the start, so 0 means the page begins with the
  // doctype.
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  for (const char* part : {"<meta charset=\"utf-8\">", "<title>Velmo</title>", "<h2>Velmo</h2>",
                           "style=\"font-family:system-ui;text-align:center;padding:60px\"", "<p>Вход отменён.</p>"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
}

// formEncode sorts pairs by name, writes a space as '+', and percent-encodes reserved characters
// and each UTF-8 byte of non-ASCII text. formDecode reverses this and fails on a truncated or
// non-hex escape.
TEST(Form, EncodesSortedAndDecodesBack) {
  std::string encoded = util::formEncode({{"b", "x y&z"}, {"a", "1/2=3"}, {"c", "ü"}});
  EXPECT_EQ(encoded, "a=1%2F2%3D3&b=x+y%26z&c=%C3%BC");
  auto decoded = util::formDecode(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(util::formValue(*decoded, "b"), "x y&z");
  EXPECT_EQ(util::formValue(*decoded, "c"), "ü");
  EXPECT_FALSE(util::formDecode("a=%4"));
  EXPECT_FALSE(util::formDecode("a=%zz"));
}

}  // namespace
}  // namespace velmo
