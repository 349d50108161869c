#pragma once
// Reports of finished incoming sessions to the account service. They are sent one at a time
// on a thread of their own, each given up after ten seconds, so a slow service never delays
// the interface. When the application closes, the reports still pending get one short grace
// in total; what is not sent by then is dropped (the log says how many), so a signed-in
// computer without a network quits at once instead of waiting ten seconds per report.
//
// report() from any thread; finish() and the destructor from the owner's.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "login/login.hpp"
#include "ui/background.hpp"
#include "util/error.hpp"

namespace velmo::ui {

struct ReportLimits {
  std::chrono::steady_clock::duration perReport = std::chrono::seconds(10);
  // For all the reports pending when the application closes.
  std::chrono::steady_clock::duration grace = std::chrono::seconds(2);
};

class SessionReports {
 public:
  using Send = std::function<util::Status(std::stop_token, login::Session&, const login::SessionReport&)>;

  // `send` defaults to the account service's ReportSession.
  explicit SessionReports(Send send = {}, ReportLimits limits = {});
  // finish(), unless it ran already.
  ~SessionReports();
  SessionReports(const SessionReports&) = delete;
  SessionReports& operator=(const SessionReports&) = delete;

  // Queues one report; never blocks.
  void report(std::shared_ptr<login::Session> account, login::SessionReport report);

  // Waits for the pending reports for the grace at most, then gives up the one being sent and
  // drops the rest, as well as any queued later. Returns how many were dropped.
  std::size_t finish();

 private:
  void sendOne(login::Session& account, const login::SessionReport& report);

  const Send send_;
  const ReportLimits limits_;
  std::stop_source closing_;
  std::atomic<std::size_t> dropped_ = 0;
  bool finished_ = false;
  Background worker_;  // last: its thread ends before the fields above go
};

}  // namespace velmo::ui
