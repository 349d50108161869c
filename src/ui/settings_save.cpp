/*
 * Builds the configuration to save from the loaded one and the settings form, leaving the loaded
 * configuration untouched. The name is always replaced by the trimmed entry. The unattended part
 * is turned off, rekeyed from a new password, or kept with only its permissions changed.
 */
#include "ui/settings_save.hpp"

#include <QtGlobal>

#include <algorithm>
#include <cctype>

namespace velmo::ui {
namespace {

std::string trimmed(const std::string& s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(s.begin(), s.end(), space);
  auto last = std::find_if_not(s.rbegin(), s.rend(), space).base();
  // For an empty or all-space string, `first` ends up past `last`, so the check yields an empty
  // string; for example, "  pc " gives "pc".
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::variant<config::Config, NothingToSave, util::Error> settingsToSave(const config::Config& loaded,
                                                                         const SettingsForm& form) {
  config::Config copy = loaded;
  copy.Name = trimmed(form.name);
  if (!form.unattended) {
    copy.DisableUnattended();
    return copy;
  }
  if (!form.password.empty()) {
    if (auto set = copy.SetUnattended(form.password, form.control, form.clipboard); !set) return set.error();
    return copy;
  }
  // No new password: the policy in force keeps its key and takes the boxes' permissions.
  std::optional<access::Policy> active = loaded.ActiveUnattended();
  if (!active) return NothingToSave{QT_TRANSLATE_NOOP("settings", "Задайте пароль для unattended-доступа.")};
  active->Control = form.control;
  active->Clipboard = form.clipboard;
  copy.Unattended = config::Unattended{.Enabled = true, .Policy = std::move(*active)};
  return copy;
}

}  // namespace velmo::ui
