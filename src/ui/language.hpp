#pragma once
// Which language the interface speaks, and loading its translation. Russian is the source
// language of every text; English is built from src/ui/translations/velmo_en.ts into the
// executable.

#include <functional>
#include <string_view>

class QLocale;

namespace velmo::ui {

enum class uiLanguage { russian, english };

// VELMO_LANG=ru|en decides when set to one of the two. Otherwise the first of LANGUAGE (a
// list separated by colons), LC_ALL, LC_MESSAGES and LANG that names a language: Russian for
// "ru…", English for any other language ("en_GB", "de"); "C" and "POSIX" name none. With
// none named, Russian. `env` reads one variable (null when unset).
uiLanguage chooseLanguage(const std::function<const char*(const char*)>& env);
// The same from the process's environment; on Windows the system's interface languages
// stand in for the variables that are not set.
uiLanguage systemLanguage();

// Installs the translations of `language` (the program's and the toolkit's own dialogs'),
// replacing those of an earlier call. Call on the UI thread before windows are made.
void useLanguage(uiLanguage language);

// How numbers are written in the language in use (Russian until useLanguage chose another).
QLocale uiLocale();

}  // namespace velmo::ui
