// The refresh token in the real Credential Manager (Wine keeps it in the prefix's registry).
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "login/token_store.hpp"

namespace velmo::login {
namespace {

// This runs against the real Credential Manager, so it first deletes any leftover entry. The token
// must then survive set, replace and delete, and a second delete must still succeed.
TEST(TokenStoreOnWindows, SetGetReplaceDelete) {
  auto store = SystemTokenStore();
  ASSERT_TRUE(store->Delete());
  EXPECT_FALSE(store->Get()) << "nothing stored";

  ASSERT_TRUE(store->Set("first"));
  auto token = store->Get();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "first");

  // The explicit length keeps the embedded NUL; the C-string constructor would stop at it.
  const std::string binary("r\0t\xff-\x01", 6);
  ASSERT_TRUE(store->Set(binary));
  EXPECT_EQ(store->Get().value_or(""), binary);

  ASSERT_TRUE(store->Delete());
  EXPECT_FALSE(store->Get());
  EXPECT_TRUE(store->Delete()) << "removing what is not there is no error";
}

// The entry is read back with CredReadW to pin its target name and user name. A blob size equal to
// the token's length shows the bytes are stored as they are, not widened.
TEST(TokenStoreOnWindows, KeepsItUnderItsNameAndRefusesLongTokens) {
  auto store = SystemTokenStore();
  ASSERT_TRUE(store->Set(std::string(kMaxStoredToken, 't')));
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"Velmo:refresh-token", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(std::wstring(credential->UserName), L"refresh-token");
  EXPECT_EQ(credential->CredentialBlobSize, kMaxStoredToken);
  CredFree(credential);

  // One byte over the limit must be refused with a message naming the limit, and the earlier token
  // stays.
  auto refused = store->Set(std::string(kMaxStoredToken + 1, 't'));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("2560"), std::string::npos);
  EXPECT_EQ(store->Get().value_or("").size(), kMaxStoredToken) << "the stored token stays";
  ASSERT_TRUE(store->Delete());
}

}  // namespace
}  // namespace velmo::login
