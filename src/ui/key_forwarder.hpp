#pragma once
// Turns the remote screen's key events into the host's key and text input.
//
// Plain and shifted characters travel as text, so the host types exactly what the local
// layout produced (dead keys and input methods included); with Control, Alt or the Windows
// key held, character keys travel as key events named after their physical position, so the
// host sees the chord; navigation and editing keys always travel as keys.
//
// Every key whose press went to the host as a key gets its release, whatever the modifiers
// are when it comes up, and releaseAll lets go of everything still held, so no key is left
// down on the host when the window loses the focus or closes.

#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>

class QKeyEvent;

namespace velmo::ui {

class RemoteControl;

class keyForwarder {
 public:
  // Press and release events; `to` may be null (not connected), then nothing is sent.
  void press(const QKeyEvent& event, RemoteControl* to);
  void release(const QKeyEvent& event, RemoteControl* to);
  // Text committed by an input method (dead keys, compose, IME).
  void commit(const QString& text, RemoteControl* to);
  // Releases every key still held on the host.
  void releaseAll(RemoteControl* to);

  // Control, Alt or the Windows key is held (Shift alone is not).
  bool nonShiftModActive() const;
  const std::set<std::string>& mods() const { return mods_; }

 private:
  void sendDown(RemoteControl& to, std::uint64_t key, const std::string& name);

  std::set<std::string> mods_;                   // modifiers held down
  std::map<std::uint64_t, std::string> held_;    // physical key → name pressed on the host
};

}  // namespace velmo::ui
