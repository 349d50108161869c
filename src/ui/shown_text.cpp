#include <QtGlobal>

#include <array>
#include <string>

#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

// The texts of the host, the viewer connection, the transfers and the account client that
// reach the user. They are written here once more so that lupdate collects them; the test
// of this file checks that the packages' own constants are all among them. "%1" stands for a
// part that is shown as it came (a name) or translated in turn (a reason).
constexpr std::array kMessages = {
    // the host's status line
    QT_TRANSLATE_NOOP("messages", "готов к подключениям"),
    QT_TRANSLATE_NOOP("messages", "нет связи с сервером — повтор через 3 с"),
    QT_TRANSLATE_NOOP("messages", "подключение отклонено"),
    QT_TRANSLATE_NOOP("messages", "ожидание P2P-соединения от «%1»…"),
    QT_TRANSLATE_NOOP("messages", "сессия с «%1» активна"),
    QT_TRANSLATE_NOOP("messages", "сессия завершена: %1"),
    QT_TRANSLATE_NOOP("messages", "аноним"),
    // why a host's session ended (also in the journal)
    QT_TRANSLATE_NOOP("messages", "приложение закрывается"),
    QT_TRANSLATE_NOOP("messages", "ошибка установки соединения"),
    QT_TRANSLATE_NOOP("messages", "вторая сторона прервала установку"),
    QT_TRANSLATE_NOOP("messages", "соединение не восстановилось"),
    QT_TRANSLATE_NOOP("messages", "соединение закрыто"),
    QT_TRANSLATE_NOOP("messages", "сессию завершила вторая сторона"),
    QT_TRANSLATE_NOOP("messages", "завершена пользователем"),
    QT_TRANSLATE_NOOP("messages", "зритель прислал больше данных, чем успевают обработать"),
    // a connection attempt and a viewer's session
    QT_TRANSLATE_NOOP("messages", "хост занят другой сессией"),
    QT_TRANSLATE_NOOP("messages", "хост отклонил подключение"),
    QT_TRANSLATE_NOOP("messages", "хост с таким ID не в сети"),
    QT_TRANSLATE_NOOP("messages", "отменено"),
    QT_TRANSLATE_NOOP("messages", "сервер недоступен"),
    QT_TRANSLATE_NOOP("messages", "сервер"),
    QT_TRANSLATE_NOOP("messages", "связь с сервером потеряна"),
    QT_TRANSLATE_NOOP("messages", "истекло время ожидания ответа хоста"),
    QT_TRANSLATE_NOOP("messages", "хост отключился"),
    QT_TRANSLATE_NOOP("messages", "не удалось установить P2P-соединение за 30 с"),
    QT_TRANSLATE_NOOP("messages", "закрыто пользователем"),
    QT_TRANSLATE_NOOP("messages", "таймаут установки P2P"),
    QT_TRANSLATE_NOOP("messages", "хост завершил сессию"),
    QT_TRANSLATE_NOOP("messages", "экран хоста слишком велик"),
    QT_TRANSLATE_NOOP("messages", "хост прислал больше данных, чем успевают обработать"),
    QT_TRANSLATE_NOOP("messages", "хост не подтвердил, что это компьютер с этим ID"),
    // file transfers
    QT_TRANSLATE_NOOP("messages", "право на передачу файлов не выдано"),
    QT_TRANSLATE_NOOP("messages", "канал файлов не готов"),
    QT_TRANSLATE_NOOP("messages", "передача уже идёт"),
    QT_TRANSLATE_NOOP("messages", "передача прервана"),
    // the account service
    QT_TRANSLATE_NOOP("messages", "операция отменена"),
    QT_TRANSLATE_NOOP("messages", "не удалось открыть браузер"),
    QT_TRANSLATE_NOOP("messages", "истекло время ожидания входа"),
    QT_TRANSLATE_NOOP("messages", "вход отклонён"),
    QT_TRANSLATE_NOOP("messages", "нет сохранённого входа"),
};

QString translated(const QString& source) {
  const QByteArray utf8 = source.toUtf8();
  return QCoreApplication::translate("messages", utf8.constData());
}

}  // namespace

QString shownText(std::string_view text) {
  const QString source = QString::fromUtf8(text.data(), qsizetype(text.size()));
  if (QString whole = translated(source); whole != source) return whole;
  // A known message with a part of its own.
  for (const char* message : kMessages) {
    const QString pattern = QString::fromUtf8(message);
    const qsizetype hole = pattern.indexOf(QStringLiteral("%1"));
    if (hole < 0) continue;
    const QString before = pattern.left(hole), after = pattern.mid(hole + 2);
    if (source.size() < before.size() + after.size() || !source.startsWith(before) || !source.endsWith(after))
      continue;
    const QString part = source.mid(before.size(), source.size() - before.size() - after.size());
    return translated(pattern).arg(shownText(part.toStdString()));
  }
  // A known message with its cause after a colon ("сервер недоступен: connection refused").
  if (const qsizetype colon = source.indexOf(QStringLiteral(": ")); colon > 0) {
    const QString head = source.left(colon);
    if (QString translatedHead = translated(head); translatedHead != head)
      return translatedHead + QStringLiteral(": ") + shownText(source.mid(colon + 2).toStdString());
  }
  return source;
}

}  // namespace velmo::ui
