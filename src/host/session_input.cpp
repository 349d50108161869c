// Remote input: admitted on the input channel with the control permission, applied in
// arrival order by a task of its own, and released when control is taken away or the
// session ends.

#include "host/engine.hpp"
#include "host/engine_ref.hpp"
#include "host/session.hpp"
#include "input/mapping.hpp"
#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace velmo::host {

namespace {

// The input desktop can change under a running session (logon screen, elevation prompt).
constexpr int kRebindEvery = 50;

}  // namespace

void Session::startInput() {
  std::lock_guard lock(tasksMu_);
  if (ended()) return;
  inputTask_ = std::jthread([this](std::stop_token) { inputPump(stop_.get_token()); });
}

void Session::handleInput(std::span<const std::uint8_t> message) {
  if (!Perms().Control) return;
  auto m = proto::unmarshalInput(message);
  if (!m) return;
  inputQ_.trySend(std::move(*m));  // a full queue drops the message rather than block the channel
}

void Session::inputPump(std::stop_token stop) {
  auto binder = platform::NewDesktopBinder();
  binder.Rebind();
  int count = 0;
  for (;;) {
    auto r = inputQ_.recv(stop);
    if (!r) return;
    if (++count == kRebindEvery) {
      binder.Rebind();
      count = 0;
    }
    applyInput(*r.value);
  }
}

void Session::applyInput(const proto::InputMsg& m) {
  ref_->with([&](Engine& e) {
    auto& inj = e.injector();
    if (m.Type == proto::input::MouseMove) {
      auto d = display_.load();
      auto p = input::frameToDesktop({m.X, m.Y}, {d->Bounds.minX, d->Bounds.minY}, effScale());
      inj.MouseMove(p.x, p.y);
    } else if (m.Type == proto::input::MouseButton) {
      inj.MouseButton(static_cast<int>(m.Button), m.Down);
    } else if (m.Type == proto::input::Wheel) {
      inj.Wheel(static_cast<int>(m.DX), static_cast<int>(m.DY));
    } else if (m.Type == proto::input::Key) {
      inj.Key(m.Key, m.Down);
    } else if (m.Type == proto::input::Text) {
      inj.Text(m.Text);
    }
  });
}

void Session::sendSAS() {
  if (!Perms().Control) return;
  ref_->with([&](Engine& e) {
    std::string failure;
    if (e.SendSAS) {
      if (auto ok = e.SendSAS(); !ok) failure = ok.error().message;
    } else {
      failure = input::SendSAS();
    }
    if (!failure.empty()) {
      util::logf("[host] Ctrl+Alt+Del: {} (нужна политика SoftwareSASGeneration или служба)", failure);
    }
  });
}

void Session::releaseHeldInput() {
  // Before the start no input was applied, and the injector need not be made for nothing.
  if (!established()) return;
  ref_->with([](Engine& e) { e.injector().ReleaseAll(); });
}

}  // namespace velmo::host
