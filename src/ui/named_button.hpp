#pragma once
// A push button that screen readers and GUI automation find by its caption.

#include <QPushButton>

namespace velmo::ui {

inline QPushButton* namedButton(const QString& text) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(text.trimmed());
  return b;
}

}  // namespace velmo::ui
