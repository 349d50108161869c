#pragma once
// What "Сохранить" in the settings writes: always a copy of the configuration loaded at
// start, never the one the running engine uses (name and unattended access apply after a
// restart).

#include <optional>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "util/error.hpp"

namespace velmo::ui {

struct SettingsForm {
  std::string name;          // the name entry, as typed
  bool unattended = false;   // "Доступ без подтверждения (по паролю)"
  bool control = false;      // "Разрешать управление автоматически"
  bool clipboard = false;    // "Разрешать буфер обмена автоматически"
  std::string password;      // the new password; empty keeps the one in force
};

// The configuration to save, or the message that explains why nothing is saved. Derives a
// new key when a password is given (Argon2id: tens of milliseconds and 64 MiB, so not on the
// UI thread).
struct NothingToSave {
  std::string message;  // the Russian source text; shown translated (context "settings")
};
std::variant<config::Config, NothingToSave, util::Error> settingsToSave(const config::Config& loaded,
                                                                         const SettingsForm& form);

}  // namespace velmo::ui
