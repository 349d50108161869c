/*
 * Keeps the keyboard state of the remote screen. held_ maps each physical key whose press went to
 * the host as a key to the name that was sent, and mods_ holds the modifier names among those.
 * press classifies the event with meaningOf, then either sends a key down or types text. release
 * finds the physical key in held_ and sends the matching key up. Presses that travel as text never
 * enter held_, so their releases send nothing.
 */
#include "ui/key_forwarder.hpp"

#include <QKeyEvent>

#include "ui/key_names.hpp"
#include "ui/remote_control.hpp"

namespace velmo::ui {

bool keyForwarder::nonShiftModActive() const {
  for (const std::string& m : mods_)
    if (m != "LeftShift" && m != "RightShift") return true;
  return false;
}

void keyForwarder::sendDown(RemoteControl& to, std::uint64_t key, const std::string& name) {
  to.Key(name, true);
  held_[key] = name;
}

void keyForwarder::press(const QKeyEvent& event, RemoteControl* to) {
  if (!to) return;
  const keyMeaning m = meaningOf(event);
  const std::uint64_t key = physicalKeyOf(event);
  switch (m.kind) {
    case keyMeaning::Ignored: return;
    case keyMeaning::Modifier:
      // Auto-repeat of a modifier already held is dropped, so the host gets one down for it; named
      // keys repeat, and each repeat overwrites the same held_ entry.
      if (event.isAutoRepeat() && held_.contains(key)) return;
      mods_.insert(m.name);
      sendDown(*to, key, m.name);
      return;
    case keyMeaning::Named: sendDown(*to, key, m.name); return;
    case keyMeaning::Character:
      if (nonShiftModActive()) {
        // A character key with no name is dropped entirely while a chord is held.
        if (!m.name.empty()) sendDown(*to, key, m.name);
        return;
      }
      // Without a chord, the layout's own text is sent, for example "с" from the C key on a
      // Russian layout.
      if (const QString text = printableText(event); !text.isEmpty()) to->Text(text.toStdString());
      return;
  }
}

void keyForwarder::release(const QKeyEvent& event, RemoteControl* to) {
  // X11 reports auto-repeat as release and press pairs; the key is still down.
  if (event.isAutoRepeat()) return;
  auto it = held_.find(physicalKeyOf(event));
  if (it == held_.end()) return;
  // The name is moved out before erase, because the iterator is invalid afterwards.
  const std::string name = std::move(it->second);
  held_.erase(it);
  mods_.erase(name);
  // held_ and mods_ are updated even with no connection, so a later press starts from a consistent
  // state.
  if (to) to->Key(name, false);
}

void keyForwarder::commit(const QString& text, RemoteControl* to) {
  // Text committed while a chord is held is dropped, matching press.
  if (!to || nonShiftModActive() || text.isEmpty()) return;
  to->Text(text.toStdString());
}

void keyForwarder::releaseAll(RemoteControl* to) {
  // Both sets are emptied before the null check, so the state is cleared even without a
  // connection.
  auto held = std::move(held_);
  const auto modifier = std::move(mods_);
  held_.clear();
  mods_.clear();
  if (!to) return;
  // Keys first, then the modifiers, as fingers leave a chord.
  for (const auto& [key, name] : held)
    if (!modifier.contains(name)) to->Key(name, false);
  for (const auto& [key, name] : held)
    if (modifier.contains(name)) to->Key(name, false);
}

}  // namespace velmo::ui
