#pragma once
// The interface's own texts are written in Russian, the source language, and shown through
// Qt's translation system: uiText("context", "текст") is the text in the language chosen at
// start (language.hpp), or the Russian itself when no translation is loaded. lupdate finds
// these calls (the target velmo_lupdate refreshes src/ui/translations/velmo_en.ts from the
// sources) and the build compiles the translations into the executable.
//
// Texts that come from the other packages (the host's status, connection errors, reasons for
// an ended session) are shown through shownText, which translates the ones it knows.

#include <QCoreApplication>
#include <QString>

#include <string_view>

namespace velmo::ui {

// Any thread.
inline QString uiText(const char* context, const char* source) { return QCoreApplication::translate(context, source); }

// A text of another package as it is shown: translated when it is one of the known messages,
// or made of one ("сервер недоступен: …", "сессия с «Анна» активна"); otherwise unchanged.
// Any thread.
QString shownText(std::string_view text);

}  // namespace velmo::ui
