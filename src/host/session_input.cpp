// Remote input: admitted on the input channel with the control permission, applied in
// arrival order by a task of its own, and released when control is taken away or the
// session ends.

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "host/engine.hpp"
#include "host/engine_ref.hpp"
#include "host/session.hpp"
#include "input/mapping.hpp"
#include "platform/desktop.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace velmo::host {

namespace {

// The input desktop can change under a running session (logon screen, elevation prompt).
constexpr int kRebindEvery = 50;

// One "text" message types at most this many characters: a character the keyboard map lacks
// costs a remapping and a short settle, so an unbounded text could type for many seconds.
constexpr std::size_t kMaxTextChars = 1024;
// Typed in pieces of this many characters, with a check for the session's end or the loss
// of control between them.
constexpr std::size_t kTextPieceChars = 16;

int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text cut at character starts into pieces of `perPiece` characters, at most `limit` in all.
std::vector<std::string_view> textPieces(std::string_view text, std::size_t perPiece, std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, chars = 0, total = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool boundary = i == text.size() || !isContinuationByte(text[i]);
    if (!boundary || i == 0) continue;
    if (++chars == perPiece || i == text.size() || total + chars == limit) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
      total += chars;
      chars = 0;
      if (total == limit) break;
    }
  }
  return pieces;
}

}  // namespace

void Session::startInput() {
  std::lock_guard lock(tasksMu_);
  if (ended()) return;
  inputTask_ = std::jthread([this](std::stop_token) {
    util::nameThisThread("input");
    inputPump(stop_.get_token());
  });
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
    if (!r || stop.stop_requested()) return;
    if (++count == kRebindEvery) {
      binder.Rebind();
      count = 0;
    }
    // Held while one message is applied: the release after a withdrawal or the end waits for
    // it, so no key goes down after the release.
    std::lock_guard lock(applyMu_);
    if (stop.stop_requested()) return;
    if (!Perms().Control) continue;  // queued before control was taken away
    applyInput(*r.value, stop);
  }
}

void Session::dropQueuedInput() {
  while (inputQ_.tryRecv()) {
  }
}

void Session::releaseAfterQueuedInput() {
  dropQueuedInput();
  std::lock_guard lock(applyMu_);  // the message being applied finishes first
  releaseHeldInput();
}

void Session::applyInput(const proto::InputMsg& m, std::stop_token stop) {
  if (m.Type == proto::input::Text) {
    for (auto piece : textPieces(m.Text, kTextPieceChars, kMaxTextChars)) {
      if (stop.stop_requested() || !Perms().Control) return;
      ref_->with([&](Engine& e) { e.injector().Text(piece); });
    }
    return;
  }
  ref_->with([&](Engine& e) {
    auto& inj = e.injector();
    if (m.Type == proto::input::MouseMove) {
      auto d = display_.load();
      auto p = input::frameToDesktop({m.X, m.Y}, {d->Bounds.minX, d->Bounds.minY}, effScale());
      inj.MouseMove(p.x, p.y);
    } else if (m.Type == proto::input::MouseButton) {
      // Checked before the narrowing: 2^32 must not turn into button 0.
      if (m.Button >= 0 && m.Button <= 2) inj.MouseButton(static_cast<int>(m.Button), m.Down);
    } else if (m.Type == proto::input::Wheel) {
      inj.Wheel(clampToInt(m.DX), clampToInt(m.DY));
    } else if (m.Type == proto::input::Key) {
      inj.Key(m.Key, m.Down);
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
