/*
 * Sends session reports on a private worker, one at a time. Each report is bounded both by a
 * per-report timer and by the shared closing stop source. finish() lets the queue drain for at
 * most the grace, then requests the closing stop. The report in flight is then cut short, and
 * every later one is counted as dropped without being sent.
 */
#include "ui/session_reports.hpp"

#include "util/log.hpp"
#include "util/timer.hpp"

namespace velmo::ui {

SessionReports::SessionReports(Send send, ReportLimits limits)
    : send_(send ? std::move(send)
                 : Send([](std::stop_token stop, login::Session& account, const login::SessionReport& report) {
                     return account.ReportSession(std::move(stop), report);
                   })),
      limits_(limits) {}

SessionReports::~SessionReports() {
  if (!finished_) finish();
}

void SessionReports::report(std::shared_ptr<login::Session> account, login::SessionReport report) {
  worker_.run([this, account = std::move(account), report = std::move(report)] { sendOne(*account, report); });
}

void SessionReports::sendOne(login::Session& account, const login::SessionReport& report) {
  if (closing_.stop_requested()) {
    ++dropped_;
    return;
  }
  // Whichever comes first: the report's own limit or the end of the grace.
  std::stop_source limit;
  util::Timer deadline(limits_.perReport, [&limit] { limit.request_stop(); });
  std::stop_callback closing(closing_.get_token(), [&limit] { limit.request_stop(); });
  // The outcome is not shown anywhere; one cut short by the closing counts as dropped.
  if (!send_(limit.get_token(), account, report) && closing_.stop_requested()) ++dropped_;
}

std::size_t SessionReports::finish() {
  finished_ = true;
  {
    // The grace timer lives only while the drain waits. If the queue empties first, closing is
    // still requested below, so any report queued after finish() is dropped rather than sent.
    util::Timer grace(limits_.grace, [this] { closing_.request_stop(); });
    worker_.drain();
  }
  closing_.request_stop();
  const std::size_t dropped = dropped_.load();
  if (dropped > 0) util::logf("[ui] отчёты о сессиях не отправлены при закрытии: {}", dropped);
  return dropped;
}

}  // namespace velmo::ui
