/*
 * Two test helpers built directly on Xlib, each with its own display connection. XReader asks the
 * CLIPBOARD owner to convert a target into a property on its own window, waits for SelectionNotify
 * and reads the property. For INCR it reads and deletes each chunk as PropertyNotify reports it,
 * until an empty chunk ends the transfer. XOwner takes ownership in its constructor and answers
 * requests on a background thread. It writes small contents at once and larger ones as INCR
 * chunks, each sent when the requestor deletes the previous one. nextEvent is their shared bounded
 * wait.
 */
#pragma once
// "Another program" on the test's X server, written with plain Xlib: one that reads the
// CLIPBOARD (INCR included) and one that owns it and serves it (INCR for large contents),
// so our selection code is checked against an independent implementation of the protocol.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo::test {

using Bytes = std::vector<std::uint8_t>;

// Waits for the next event matching `match` on d, up to the deadline.
template <class Match>
bool nextEvent(Display* d, XEvent& ev, std::chrono::steady_clock::time_point deadline, Match match) {
  // Queued events are checked first; those that do not match are consumed and dropped.
  for (;;) {
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (match(ev)) return true;
    }
    // The time left is recomputed on every round, so the deadline bounds the whole wait, not each
    // poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // poll only wakes the loop when the connection has data; XPending then reads it into Xlib's
    // queue.
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

class XReader {
 public:
  explicit XReader(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    // PropertyChangeMask lets the INCR loop see each new chunk arrive on prop_.
    XSelectInput(d_, win_, PropertyChangeMask);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    prop_ = XInternAtom(d_, "PEER_PROP", False);
    incr_ = XInternAtom(d_, "INCR", False);
  }
  ~XReader() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  struct Result {
    std::string type;
    Bytes data;
    bool incremental = false;
  };

  std::optional<Result> read(const char* target) {
    Atom t = XInternAtom(d_, target, False);
    XConvertSelection(d_, clipboard_, t, prop_, win_, CurrentTime);
    XFlush(d_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent ev;
    // One 5-second deadline covers the whole read, INCR chunks included.
    if (!nextEvent(d_, ev, deadline, [&](XEvent& e) { return e.type == SelectionNotify; })) return std::nullopt;
    // None means the owner refused the conversion, for example image/png while it holds only text.
    if (ev.xselection.property == None) return std::nullopt;
    Result r;
    Atom type;
    // take deletes the property as it reads it. For INCR, that deletion tells the owner to send
    // the first chunk.
    Bytes first = take(&type);
    r.type = atomName(type);
    // A non-INCR type means the property was the whole value. INCR's own value is only a size and
    // is discarded.
    if (type != incr_) {
      r.data = std::move(first);
      return r;
    }
    r.incremental = true;
    for (;;) {
      bool got = nextEvent(d_, ev, deadline, [&](XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.atom == prop_ && e.xproperty.state == PropertyNewValue;
      });
      if (!got) return std::nullopt;
      Bytes chunk = take(&type);
      r.type = atomName(type);
      // A zero-length chunk ends the transfer; its type replaces INCR as the result's type.
      if (chunk.empty()) return r;
      r.data.insert(r.data.end(), chunk.begin(), chunk.end());
    }
  }

  std::vector<std::string> targets() {
    std::vector<std::string> names;
    if (auto r = read("TARGETS"))
      for (std::size_t i = 0; i + sizeof(long) <= r->data.size(); i += sizeof(long)) {
        long a;
        std::memcpy(&a, r->data.data() + i, sizeof a);
        names.push_back(atomName(static_cast<Atom>(a)));
      }
    return names;
  }

 private:
  Bytes take(Atom* type) {
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units and is far above any test content, so one call gets
    // the whole property; delete is True.
    XGetWindowProperty(d_, win_, prop_, 0, 1 << 24, True, AnyPropertyType, type, &format, &items, &after, &data);
    // Xlib hands out 32-bit items as longs.
    std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    // With no such property the reported type is None and items is 0, so the result is empty.
    Bytes out(data, data + items * unit);
    if (data) XFree(data);
    return out;
  }

  std::string atomName(Atom a) {
    if (a == None) return "";
    char* n = XGetAtomName(d_, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  Display* d_;
  Window win_ = 0;
  Atom clipboard_ = 0, prop_ = 0, incr_ = 0;
};

// Owns the CLIPBOARD with the given targets and serves them until destroyed. Contents above
// 16 KiB go out through INCR.
class XOwner {
 public:
  // With no display, ok() is false and no thread is started, so the destructor has nothing to join
  // or close.
  XOwner(const std::string& display, std::map<std::string, Bytes> contents) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    // Targets are keyed by atom, so requests are matched without name lookups.
    for (auto& [name, data] : contents) contents_[XInternAtom(d_, name.c_str(), False)] = std::move(data);
    XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
    // Asks the server who owns the clipboard, so ok() reports whether the claim actually took.
    owned_ = XGetSelectionOwner(d_, clipboard_) == win_;
    XFlush(d_);
    // serve runs for the object's whole life; stop_ and the join in the destructor end it before
    // the display is closed.
    thread_ = std::thread([this] { serve(); });
  }
  ~XOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ && owned_; }
  int incrementalTransfers() const { return incremental_; }

 private:
  // Contents above this size go out through INCR, in pieces of this size.
  static constexpr std::size_t kChunk = 16 * 1024;

  // The INCR transfer in progress. data points into contents_, which is not changed after
  // construction; only one transfer is tracked.
  struct Transfer {
    Window requestor;
    Atom property, type;
    const Bytes* data;
    std::size_t offset;
  };

  void serve() {
    while (!stop_) {
      XEvent ev;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      // A 50 ms wait keeps stop_ checked often. Any event is taken, and only the two kinds below
      // are acted on.
      if (!nextEvent(d_, ev, deadline, [](XEvent&) { return true; })) continue;
      if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
      if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) next(ev.xproperty);
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.time = req.time;
    n.property = None;
    // TARGETS lists itself plus every offered target, as format-32 atoms.
    if (req.target == targets_) {
      std::vector<long> list{static_cast<long>(targets_)};
      for (auto& [a, data] : contents_) list.push_back(static_cast<long>(a));
      XChangeProperty(d_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      n.property = req.property;
    } else if (auto it = contents_.find(req.target); it != contents_.end()) {
      const Bytes& data = it->second;
      // A 300 KiB value is over 16 KiB, so it goes out by INCR: 18 full chunks, one of 12 KiB,
      // then the empty end marker.
      if (data.size() <= kChunk) {
        XChangeProperty(d_, req.requestor, req.property, req.target, 8, PropModeReplace, data.data(),
                        static_cast<int>(data.size()));
      } else {
        // Watches the requestor's window to learn when it deletes each chunk.
        XSelectInput(d_, req.requestor, PropertyChangeMask);
        long size = static_cast<long>(data.size());
        // The INCR property holds the total size as a single 32-bit item.
        XChangeProperty(d_, req.requestor, req.property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfer_ = Transfer{req.requestor, req.property, req.target, &data, 0};
        ++incremental_;
      }
      // For a target not in contents_, property stays None, which tells the requestor the
      // conversion failed.
      n.property = req.property;
    }
    // SelectionNotify is sent straight to the requestor with an empty event mask.
    XSendEvent(d_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
    XFlush(d_);
  }

  void next(const XPropertyEvent& p) {
    // Only deletion of the property this transfer writes to moves it on.
    if (!transfer_ || p.window != transfer_->requestor || p.atom != transfer_->property) return;
    Transfer& t = *transfer_;
    // Once offset reaches the size, len is 0: 700 KiB gives 43 full chunks, one of 12 KiB, then a
    // zero-length write.
    std::size_t len = std::min(kChunk, t.data->size() - t.offset);
    XChangeProperty(d_, t.requestor, t.property, t.type, 8, PropModeReplace, t.data->data() + t.offset,
                    static_cast<int>(len));
    t.offset += len;
    // The zero-length write just made is the end marker; the transfer is finished after it.
    if (len == 0) transfer_.reset();
    XFlush(d_);
  }

  Display* d_;
  Window win_ = 0;
  Atom clipboard_ = 0, targets_ = 0, incr_ = 0;
  bool owned_ = false;
  std::map<Atom, Bytes> contents_;
  std::optional<Transfer> transfer_;
  // Atomic because the test thread reads it while serve increments it.
  std::atomic<int> incremental_{0};
  // Set by the destructor and read by serve's loop on the other thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmo::test
