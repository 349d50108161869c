#pragma once
// How an ID is shown: nine characters as three groups of three ("123 456 789"), anything
// else unchanged.

#include <QString>

#include <string_view>

namespace velmo::ui {

QString displayID(std::string_view id);

}  // namespace velmo::ui
