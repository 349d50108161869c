// The Secret Service over D-Bus through libsecret. Each call runs with a cancellable that a
// watchdog fires after kStoreLimit, which also ends a pending unlock prompt.

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "login/token_store.hpp"

namespace velmo::login {
namespace {

// Entries are matched on both string attributes, so every call passes kStoreService and kStoreKey;
// the {nullptr, {}} entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.velmo.Token",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels the cancellable when the limit passes before the call ends.
class Watchdog {
 public:
  // The predicate never holds, so only a stop request or the kStoreLimit timeout ends the wait;
  // wait_for returns false for both, and the stop check tells them apart so that the cancellable
  // fires only on timeout.
  Watchdog() : cancellable_(g_cancellable_new()) {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, stop, kStoreLimit, [] { return false; })) {
        if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
      }
    });
  }
  // request_stop wakes the thread as soon as the store call is done; joining before the unref
  // keeps the thread from cancelling a freed object.
  ~Watchdog() {
    thread_.request_stop();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

// Takes ownership of error and frees it; a null error gives the message without a detail.
util::Error storeError(const char* what, GError* error) {
  std::string text = std::string("хранилище паролей: ") + what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return util::Error(text);
}

class SecretServiceStore final : public TokenStore {
 public:
  util::Result<std::string> Get() override {
    Watchdog watchdog;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), watchdog.get(), &error, "service", kStoreService, "key",
                                                kStoreKey, nullptr);
    if (error != nullptr) return std::unexpected(storeError("чтение", error));
    // No error but no secret means the entry is absent.
    if (secret == nullptr) return util::fail("хранилище паролей: нет записи");
    std::string token(secret);
    secret_password_free(secret);
    return token;
  }

  util::Status Set(const std::string& token) override {
    if (token.size() > kMaxStoredToken) return util::fail("хранилище паролей: токен длиннее 2560 байт");
    Watchdog watchdog;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Velmo refresh-token",
                                             token.c_str(), watchdog.get(), &error, "service", kStoreService, "key",
                                             kStoreKey, nullptr);
    // A false result can come without a GError, and storeError then gives only the generic text.
    if (!ok || error != nullptr) return std::unexpected(storeError("запись", error));
    return {};
  }

  util::Status Delete() override {
    Watchdog watchdog;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), watchdog.get(), &error, "service", kStoreService, "key", kStoreKey, nullptr);
    if (error != nullptr) return std::unexpected(storeError("удаление", error));
    return {};
  }
};

}  // namespace

std::shared_ptr<TokenStore> SystemTokenStore() { return std::make_shared<SecretServiceStore>(); }

}  // namespace velmo::login
