// The query of the request that brings the sign-in's answer to the application's loopback
// port. The input's first line is the state the application expects, the rest the query.
// Whatever the query:
// - the page is one of the three messages, and it agrees with the outcome;
// - a code is accepted only from a well-formed query whose first "state" is exactly the
//   expected one and that carries no error, and the code is the query's first "code";
// - a refusal names the query's error.
// The query's pairs, encoded again as a form, also decode back to themselves.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "login/callback_server.hpp"
#include "util/form.hpp"

namespace {

constexpr std::string_view kDone = "Готово. Можно вернуться в приложение и закрыть эту вкладку.";
constexpr std::string_view kCancelled = "Вход отменён.";
constexpr std::string_view kMismatch = "Ошибка: несовпадение state.";

[[noreturn]] void violation(const std::string& what, std::string_view query) {
  std::fprintf(stderr, "invariant broken: %s\nquery: %.*s\n", what.c_str(), static_cast<int>(query.size()),
               query.data());
  std::abort();
}

void checkFormRoundTrip(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view query) {
  std::map<std::string, std::string> first;
  for (const auto& [name, value] : pairs) first.emplace(name, value);
  auto again = velmo::util::formDecode(velmo::util::formEncode(first));
  if (!again) violation("an encoded form does not decode", query);
  if (std::map<std::string, std::string>(again->begin(), again->end()) != first)
    violation("a form changed on its way through encoding", query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto newline = in.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view expected = in.substr(0, newline);
  std::string_view query = in.substr(newline + 1);

  auto outcome = velmo::login::callbackOutcome(query, expected);
  auto pairs = velmo::util::formDecode(query);
  if (pairs) checkFormRoundTrip(*pairs, query);

  if (outcome.code) {
    if (outcome.page != kDone) violation("a code with the page \"" + outcome.page + "\"", query);
    if (!pairs) violation("a code from a malformed query", query);
    if (velmo::util::formValue(*pairs, "state") != expected) violation("a code without the expected state", query);
    if (!velmo::util::formValue(*pairs, "error").value_or("").empty()) violation("a code beside an error", query);
    if (*outcome.code != velmo::util::formValue(*pairs, "code").value_or(""))
      violation("the code is not the query's: " + *outcome.code, query);
    return 0;
  }
  const std::string& why = outcome.code.error().message;
  if (why == "несовпадение state") {
    if (outcome.page != kMismatch) violation("a state mismatch with the page \"" + outcome.page + "\"", query);
  } else {
    if (outcome.page != kCancelled) violation("a refusal with the page \"" + outcome.page + "\"", query);
    if (!pairs || why != "вход отклонён: " + velmo::util::formValue(*pairs, "error").value_or(""))
      violation("a refusal that is not the query's error: " + why, query);
  }
  return 0;
}
