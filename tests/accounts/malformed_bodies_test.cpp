// What the account service answers to malformed forms and JSON bodies: each is refused with
// its own error, and the fields at their limits still pass. The fuzz target
// fuzz/accounts drives the same handlers with arbitrary requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/secrets.hpp"
#include "login/http_client.hpp"
#include "service_fixture.hpp"

namespace velmo {
namespace {

using nlohmann::json;

// A key and the ID it gives, as a host would post them.
constexpr const char* kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr const char* kID = "768016439";

class MalformedBodies : public test::ServiceFixture {
 protected:
  // Before each test, stores the access token "alice-token" for a sign-in of the first account,
  // valid for 600 seconds past the service clock. post's Bearer header is then accepted, so each
  // answer depends on the body alone.
  void SetUp() override {
    test::ServiceFixture::SetUp();
    auto account = store_->FindAccount("alice@example.com");
    ASSERT_TRUE(account && *account);
    auto signIn = store_->StartSignIn((*account)->id, serviceNow_);
    ASSERT_TRUE(signIn);
    ASSERT_TRUE(store_->PutAccess(accounts::SecretHash("alice-token"), *signIn, serviceNow_ + 600));
  }

  // Every request carries the same token. A transport failure is recorded and an empty response is
  // returned, so that case fails on its status and the remaining cases still run.
  login::HttpResponse post(const std::string& path, const std::string& body, const char* type) {
    auto r = login::sendRequest({}, {.method = "POST",
                                     .url = base() + path,
                                     .headers = {{"Authorization", "Bearer alice-token"}, {"Content-Type", type}},
                                     .body = body});
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(login::HttpResponse{});
  }

  struct Case {
    const char* name;
    std::string body;
    long status;
    // A null error marks an expected success.
    const char* error;        // "error" of the JSON answer; nullptr for a success
    const char* description;  // its "error_description"
  };

  // Every answer, success or refusal, must be a JSON object. A non-object answer stops this call
  // through ASSERT, so later cases in the list are skipped.
  void expectAnswers(const std::string& path, const char* type, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      login::HttpResponse r = post(path, c.body, type);
      EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
      json answer = json::parse(r.body, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << c.name << ": " << r.body;
      if (c.error) {
        EXPECT_EQ(answer.value("error", ""), c.error) << c.name;
        EXPECT_EQ(answer.value("error_description", ""), c.description) << c.name;
      } else {
        EXPECT_FALSE(answer.contains("error")) << c.name << ": " << r.body;
      }
    }
  }
};

TEST_F(MalformedBodies, TokenForms) {
  // Bad percent escapes fail while the form is decoded, giving "неверная форма". Forms that decode
  // but yield no usable grant_type give unsupported_grant_type. The grant type must match in case.
  expectAnswers("/token", "application/x-www-form-urlencoded",
                {
                    {"escape cut short", "grant_type=refresh_token&refresh_token=%4", 400, "invalid_request", "неверная форма"},
                    {"escape not hexadecimal", "grant_type=%zzrefresh_token", 400, "invalid_request", "неверная форма"},
                    {"lone percent", "%", 400, "invalid_request", "неверная форма"},
                    {"empty", "", 400, "unsupported_grant_type", "неизвестный grant_type"},
                    {"no pairs", "&&=&", 400, "unsupported_grant_type", "неизвестный grant_type"},
                    {"grant type in other case", "grant_type=Refresh_Token", 400, "unsupported_grant_type",
                     "неизвестный grant_type"},
                    {"foreign client", "client_id=other&grant_type=refresh_token", 401, "invalid_client",
                     "неизвестное приложение"},
                    {"code missing", "grant_type=authorization_code", 400, "invalid_grant", "код недействителен"},
                    {"refresh token empty", "grant_type=refresh_token&refresh_token=", 400, "invalid_grant",
                     "refresh-токен недействителен"},
                    // Only the first value of a name counts.
                    {"second grant type", "grant_type=password&grant_type=refresh_token", 400,
                     "unsupported_grant_type", "неизвестный grant_type"},
                });
}

TEST_F(MalformedBodies, ComputerBodies) {
  // Starts from a body that is accepted, then overrides fields with json::update. Setting a field
  // to nullptr leaves it present with a null value, which is how "key missing" is built.
  auto computer = [](json changes) {
    json body = {{"conn_id", kID}, {"device_key", kKey}, {"name", "Бухгалтерия"}, {"group", "Офис"}};
    body.update(changes);
    return body.dump();
  };
  const char* notObject = "тело не JSON-объект";
  const char* notText = "поля должны быть строками";
  const char* badKey = "device_key: нужны 32 байта в Base64";
  expectAnswers("/api/computers", "application/json",
                {
                    {"empty", "", 400, "invalid_request", notObject},
                    {"cut short", computer(json::object()).substr(0, 20), 400, "invalid_request", notObject},
                    {"array", "[" + computer(json::object()) + "]", 400, "invalid_request", notObject},
                    {"string", "\"768016439\"", 400, "invalid_request", notObject},
                    {"not UTF-8", "{\"conn_id\":\"\xff\"}", 400, "invalid_request", notObject},
                    {"ID as a number", computer({{"conn_id", 768016439}}), 400, "invalid_request", notText},
                    {"name as an object", computer({{"name", {{"text", "x"}}}}), 400, "invalid_request", notText},
                    {"name over 256 bytes", computer({{"name", std::string(257, 'n')}}), 400, "invalid_request", notText},
                    // The limit counts bytes, not letters.
                    {"group of 256 bytes", computer({{"group", std::string(254, 'g') + "ы"}}), 200, nullptr, nullptr},
                    {"group of 257 bytes", computer({{"group", std::string(255, 'g') + "ы"}}), 400, "invalid_request",
                     notText},
                    {"key missing", computer({{"device_key", nullptr}}), 400, "invalid_request", badKey},
                    {"key not Base64", computer({{"device_key", "not base64!"}}), 400, "invalid_request", badKey},
                    {"key of 31 bytes", computer({{"device_key", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="}}), 400,
                     "invalid_request", badKey},
                    {"ID of another key", computer({{"conn_id", "123456789"}}), 400, "invalid_request",
                     "conn_id не соответствует device_key"},
                    {"name of 256 bytes", computer({{"name", std::string(256, 'n')}}), 200, nullptr, nullptr},
                    {"name and group absent", json{{"conn_id", kID}, {"device_key", kKey}}.dump(), 200, nullptr, nullptr},
                });
}

TEST_F(MalformedBodies, SessionReports) {
  // Builds an accepted report, applies changes, and, when without is given, deletes that field
  // entirely instead of nulling it.
  auto report = [](json changes, const char* without = nullptr) {
    json body = {{"peer", "482915736"}, {"started", 1'800'000'000}, {"ended", 1'800'000'600}, {"control", true},
                 {"clipboard", false}, {"files", true},  {"relayed", false},      {"reason", "закрыто"}};
    body.update(changes);
    if (without) body.erase(without);
    return body.dump();
  };
  const char* badFields = "неверные поля отчёта";
  expectAnswers("/api/sessions", "application/json",
                {
                    {"empty", "", 400, "invalid_request", "тело не JSON-объект"},
                    {"null", "null", 400, "invalid_request", "тело не JSON-объект"},
                    {"start missing", report(json::object(), "started"), 400, "invalid_request", badFields},
                    {"start as text", report({{"started", "1800000000"}}), 400, "invalid_request", badFields},
                    {"end as a fraction", report({{"ended", 1.5}}), 400, "invalid_request", badFields},
                    {"end null", report({{"ended", nullptr}}), 400, "invalid_request", badFields},
                    {"flag as text", report({{"control", "yes"}}), 400, "invalid_request", badFields},
                    {"flag as a number", report({{"files", 1}}), 400, "invalid_request", badFields},
                    {"peer over 256 bytes", report({{"peer", std::string(257, '1')}}), 400, "invalid_request", badFields},
                    {"reason as a list", report({{"reason", json::array({"a"})}}), 400, "invalid_request", badFields},
                    {"flags and texts null", report({{"control", nullptr}, {"peer", nullptr}}), 200, nullptr, nullptr},
                    {"times only", json{{"started", 1}, {"ended", 2}}.dump(), 200, nullptr, nullptr},
                });
}

}  // namespace
}  // namespace velmo
