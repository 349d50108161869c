#pragma once
// The window listing finished incoming sessions from the local journal, newest first.

#include <memory>

#include "journal/store.hpp"

namespace velmo::ui {

void showSessionJournal(std::shared_ptr<journal::Store> store);

}  // namespace velmo::ui
