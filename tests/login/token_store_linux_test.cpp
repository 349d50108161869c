// The refresh token in the real Secret Service. Run on a private session bus with an
// unlocked keyring (with-keyring.sh), or on a bus nobody serves for the unreachable case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "login/login.hpp"
#include "login/token_store.hpp"

namespace velmo {
namespace {

TEST(SecretServiceStore, KeepsReplacesAndForgetsTheToken) {
  auto store = login::SystemTokenStore();
  ASSERT_TRUE(store->Delete()) << "removing what is not there is no error";
  EXPECT_FALSE(store->Get());

  ASSERT_TRUE(store->Set("first-token"));
  EXPECT_EQ(store->Get().value_or(""), "first-token");
  ASSERT_TRUE(store->Set("second-token"));
  EXPECT_EQ(store->Get().value_or(""), "second-token");
  // A second handle sees the same entry: it lives in the store, not in the object.
  EXPECT_EQ(login::SystemTokenStore()->Get().value_or(""), "second-token");

  ASSERT_TRUE(store->Delete());
  EXPECT_FALSE(store->Get());
}

TEST(SecretServiceStore, HoldsAtMost2560Bytes) {
  auto store = login::SystemTokenStore();
  std::string largest(2560, 'a');
  largest[0] = 'z';
  ASSERT_TRUE(store->Set(largest));
  EXPECT_EQ(store->Get().value_or(""), largest);
  auto tooLong = store->Set(std::string(2561, 'b'));
  EXPECT_FALSE(tooLong);
  EXPECT_EQ(store->Get().value_or(""), largest) << "a refused token leaves the kept one";
  ASSERT_TRUE(store->Delete());
}

TEST(SecretServiceUnreachable, FailsWithinTheLimitAndRestoreFindsNothing) {
  auto store = login::SystemTokenStore();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->Set("token"));
  EXPECT_FALSE(store->Get());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * login::kStoreLimit);
  auto restored = login::Restore({}, "http://127.0.0.1:9");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "нет сохранённого входа");
}

}  // namespace
}  // namespace velmo
