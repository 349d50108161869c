// The Credential Manager: a generic credential with the target name "Velmo:refresh-token",
// the user name "refresh-token" and the token's bytes as its secret, kept for the local
// machine. These calls are local and return at once, so no watchdog is needed.

#include <windows.h>
#include <wincred.h>

#include <string>

#include "login/token_store.hpp"

namespace velmo::login {
namespace {

const std::wstring& targetName() {
  static const std::wstring name = L"Velmo:refresh-token";
  return name;
}

util::Error windowsError(const char* what) {
  return util::Error(std::string("хранилище паролей: ") + what + ": код " + std::to_string(GetLastError()));
}

class CredentialManagerStore final : public TokenStore {
 public:
  util::Result<std::string> Get() override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(targetName().c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::unexpected(windowsError("чтение"));
    std::string token(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return token;
  }

  util::Status Set(const std::string& token) override {
    if (token.size() > kMaxStoredToken) return util::fail("хранилище паролей: токен длиннее 2560 байт");
    std::wstring user = L"refresh-token";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(targetName().c_str());
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(token.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(token.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) return std::unexpected(windowsError("запись"));
    return {};
  }

  util::Status Delete() override {
    if (!CredDeleteW(targetName().c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
      return std::unexpected(windowsError("удаление"));
    return {};
  }
};

}  // namespace

std::shared_ptr<TokenStore> SystemTokenStore() { return std::make_shared<CredentialManagerStore>(); }

}  // namespace velmo::login
