// The viewer's requests about the screen: quality and scale, the captured display, the
// display list.

#include "host/engine.hpp"
#include "host/session.hpp"

namespace velmo::host {

// The capture loop is not part of the session yet: no frames are sent. The requests below
// are kept in the session's state, where the loop will read them.
void Session::startCapture() {}

int Session::effScale() const {
  int pct = scalePct_;
  return pct >= 1 && pct <= 100 ? pct : 100;
}

void Session::setQuality(std::int64_t q, std::int64_t sc) {
  if (q == -1) {
    autoQuality_ = true;
    return;
  }
  autoQuality_ = false;
  quality_ = q >= 1 && q <= 100 ? static_cast<std::int32_t>(q) : 0;
  std::int32_t scale = sc >= 25 && sc <= 100 ? static_cast<std::int32_t>(sc) : 100;
  if (scalePct_.exchange(scale) != scale) needFull_ = true;
}

void Session::switchDisplay(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(displays_.size())) return;
  const auto& wanted = displays_[static_cast<std::size_t>(index)];
  if (wanted.Index == display_.load()->Index) return;
  display_.store(std::make_shared<const capture::Display>(wanted));
  needFull_ = true;
  sendDisplays();
}

void Session::sendDisplays() {
  if (displays_.size() < 2) return;
  proto::CtlMsg m{.Type = std::string(proto::ctl::Displays)};
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    m.Displays.push_back({.Index = static_cast<std::int64_t>(i),
                          .W = displays_[i].Bounds.width(),
                          .H = displays_[i].Bounds.height(),
                          .Primary = i == 0});
  }
  m.Disp = display_.load()->Index;
  sendCtl(m);
}

}  // namespace velmo::host
