#pragma once
// Which key a Qt key event stands for, in the host's key names ("A", "LeftControl", "Return",
// "Space", …).
//
// Letters, digits and punctuation are named after the physical key, read from the native
// scan code and looked up in a table of US key positions: on a Russian layout the key that
// types "с" is "C", so Ctrl+С reaches the host as the chord Ctrl+C. Left and right modifiers
// are told apart the same way. AltGr is none of the modifiers: it only chooses the character
// that the key then types.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace velmo::ui {

struct keyMeaning {
  enum Kind {
    Ignored,    // AltGr and keys the host has no name for
    Modifier,   // one of the eight side-specific modifiers
    Character,  // types a character; travels as text unless a chord is held
    Named,      // navigation, editing and function keys: always travel as keys
  };
  Kind kind = Ignored;
  // The host's name; for a Character the name used in chords, empty when the key cannot be
  // named (the host could not press it).
  std::string name;
};

keyMeaning meaningOf(const QKeyEvent& event);

// The key's position as a PC set-1 scan code (the numbering evdev shares for the main block),
// from the platform's native scan code; 0 when unknown. Each platform has its own.
int keyPosition(std::uint32_t nativeScanCode);

// The US-layout name of the key at that position; none for positions outside the table.
std::optional<std::string> usPositionName(int position);

// Identifies the physical key of an event, so that its release finds what its press sent.
std::uint64_t physicalKeyOf(const QKeyEvent& event);

// The event's text when it is printable (no control characters); empty otherwise.
QString printableText(const QKeyEvent& event);

}  // namespace velmo::ui
