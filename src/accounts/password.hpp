#pragma once
// Account passwords, kept as Argon2id hashes in the encoded form that carries its own
// parameters and salt, so the cost can be raised later without breaking stored accounts.

#include <string>

#include "util/error.hpp"

namespace velmo::accounts {

util::Result<std::string> HashPassword(const std::string& password);
bool VerifyPassword(const std::string& encodedHash, const std::string& password);

// A hash of a random password, checked when the e-mail is unknown so that a wrong address
// takes as long as a wrong password.
const std::string& DecoyHash();

}  // namespace velmo::accounts
