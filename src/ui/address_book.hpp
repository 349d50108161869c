#pragma once
// The address book of the signed-in user's team: its computers, which are online, a click to
// connect, and adding this computer.

#include <memory>
#include <optional>

#include "config/config.hpp"
#include "device/identity.hpp"
#include "login/login.hpp"

class QWidget;

namespace velmo::ui {

void showAddressBook(QWidget* parent, const config::Config& cfg, std::shared_ptr<login::Session> session,
                     const std::optional<device::Identity>& identity);

}  // namespace velmo::ui
