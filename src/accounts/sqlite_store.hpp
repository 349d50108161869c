#pragma once
// The account service's store in one SQLite file (owner-only), its schema versioned in the
// file and brought up to date when it is opened.

#include <memory>
#include <string>

#include "accounts/store.hpp"

namespace velmo::accounts {

// Creates the file when it is missing; fails for a file of a newer schema than this program.
util::Result<std::shared_ptr<Store>> OpenSQLiteStore(const std::string& path);

}  // namespace velmo::accounts
