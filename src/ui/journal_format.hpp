#pragma once
// How the journal window words an entry: "14.03 09:05 · Анна · 2м05с · управление, файлы ·
// P2P · сессию завершила вторая сторона".

#include <QString>

#include <chrono>

#include "journal/entry.hpp"

namespace velmo::ui {

QString formatJournalEntry(const journal::Entry& entry);
// "—", "45с", "2м05с", "1ч02м"; whole seconds, rounded down.
QString humanDuration(std::chrono::nanoseconds duration);
// "управление, буфер, файлы", or "только просмотр".
QString permsLabel(const journal::Entry& entry);

}  // namespace velmo::ui
