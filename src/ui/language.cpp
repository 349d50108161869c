#include "ui/language.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace velmo::ui {
namespace {

std::atomic<uiLanguage> inUse = uiLanguage::russian;

// The language one locale name or language code speaks; none for "C", "POSIX" or nothing.
std::optional<uiLanguage> spoken(std::string_view name) {
  if (name.empty() || name == "C" || name.starts_with("C.") || name == "POSIX") return std::nullopt;
  return name.starts_with("ru") ? uiLanguage::russian : uiLanguage::english;
}

}  // namespace

uiLanguage chooseLanguage(const std::function<const char*(const char*)>& env) {
  auto value = [&](const char* name) { return std::string_view(env(name) ? env(name) : ""); };
  if (value("VELMO_LANG") == "ru") return uiLanguage::russian;
  if (value("VELMO_LANG") == "en") return uiLanguage::english;
  std::string_view list = value("LANGUAGE");
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    if (auto language = spoken(list.substr(0, colon))) return *language;
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto language = spoken(value(name))) return *language;
  return uiLanguage::russian;
}

uiLanguage systemLanguage() {
  return chooseLanguage([](const char* name) -> const char* {
    if (const char* v = std::getenv(name)) return v;
#ifdef _WIN32
    // Windows keeps the interface language in its settings, not in the environment.
    if (std::string_view(name) == "LANG") {
      static const std::string system = QLocale::system().uiLanguages().value(0).toStdString();
      return system.c_str();
    }
#endif
    return nullptr;
  });
}

QLocale uiLocale() {
  return inUse.load() == uiLanguage::english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                             : QLocale(QLocale::Russian, QLocale::Russia);
}

void useLanguage(uiLanguage language) {
  inUse.store(language);
  // The program's texts are Russian already; the toolkit's own (the buttons of message boxes,
  // the file dialog) are English unless translated.
  static std::unique_ptr<QTranslator> installed;
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed = std::make_unique<QTranslator>();
  const QString file = language == uiLanguage::english ? QStringLiteral(":/i18n/velmo_en.qm")
                                                       : QStringLiteral(":/i18n/qtbase_ru.qm");
  if (installed->load(file)) QCoreApplication::installTranslator(installed.get());
}

}  // namespace velmo::ui
