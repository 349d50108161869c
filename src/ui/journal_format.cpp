/*
 * Turns a journal entry into the one line the journal window shows. The fields are the start time,
 * the peer, the duration, the permissions, the route and the reason, joined with " · ".
 * humanDuration and permsLabel build two of these fields and can also be used on their own. Every
 * word the user sees passes through uiText or shownText.
 */
#include "ui/journal_format.hpp"
#include "ui/ui_text.hpp"

#include <QDateTime>
#include <QStringList>

namespace velmo::ui {

QString humanDuration(std::chrono::nanoseconds duration) {
  // Converted to fractional seconds, then truncated: 125.9 s gives 125, so 2 minutes and 5
  // seconds, shown as "2м05с". A duration below one second, or a negative one, gives "—".
  const auto s = static_cast<std::int64_t>(std::chrono::duration<double>(duration).count());
  if (s <= 0) return QStringLiteral("—");
  if (s < 60) return uiText("journal", "%1с").arg(s);
  if (s < 3600) return uiText("journal", "%1м%2с").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
  // 3725 s gives 1 hour and 2 minutes, "1ч02м"; the remaining 5 seconds are not shown.
  return uiText("journal", "%1ч%2м").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QChar('0'));
}

QString permsLabel(const journal::Entry& entry) {
  QStringList words;
  if (entry.Control) words << uiText("journal", "управление");
  if (entry.Clipboard) words << uiText("journal", "буфер");
  if (entry.Files) words << uiText("journal", "файлы");
  // The words always come in the order control, clipboard, files, whatever order the permissions
  // were granted in.
  return words.isEmpty() ? uiText("journal", "только просмотр") : words.join(QStringLiteral(", "));
}

QString formatJournalEntry(const journal::Entry& entry) {
  // The journal keeps instants; they are shown in this computer's time zone.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.Start.time_since_epoch()).count();
  QStringList parts;
  parts << QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM HH:mm"));
  const QString peer = QString::fromStdString(entry.Peer);
  // An empty peer, or one made only of whitespace, shows as "—".
  parts << (peer.trimmed().isEmpty() ? QStringLiteral("—") : peer);
  parts << humanDuration(entry.Duration());
  parts << permsLabel(entry);
  parts << (entry.Relayed ? QStringLiteral("Relay") : QStringLiteral("P2P"));
  // The journal keeps the reason as the host wrote it; only the shown line is translated.
  if (!entry.Reason.empty()) parts << shownText(entry.Reason);
  return parts.join(QStringLiteral(" · "));
}

}  // namespace velmo::ui
