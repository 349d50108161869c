#include "clip/x11_selection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velmo::clip::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long another program may take to answer one step of a conversion.
constexpr auto kAnswerTimeout = std::chrono::seconds(1);
// An INCR transfer we serve is dropped when its requestor stops taking chunks this long.
constexpr auto kServeIdleTimeout = std::chrono::seconds(5);
// Contents above this size are served incrementally, in chunks of this size.
constexpr std::size_t kChunk = 64 * 1024;
// A clipboard content larger than this is not read at all.
constexpr std::size_t kMaxRead = 64u << 20;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::uint8_t eventType(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

// X server times wrap around; a is earlier than b when the difference is negative.
bool earlier(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

class Selection::Impl {
 public:
  static std::unique_ptr<Impl> connect(const char* display) {
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return nullptr;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) {
      xcb_disconnect(conn);
      return nullptr;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      xcb_disconnect(conn);
      return nullptr;
    }
    return std::unique_ptr<Impl>(new Impl(conn, roots.data, wake));
  }

  ~Impl() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake();
    thread_.join();  // runs the jobs still queued, then closes the connection
    ::close(wakeFd_);
  }

  std::optional<Converted> read(std::vector<std::string> preferred) {
    return call([this, p = std::move(preferred)] { return doRead(p); }, std::optional<Converted>());
  }

  bool own(std::vector<Flavor> flavors) {
    return call([this, f = std::move(flavors)]() mutable { return doOwn(std::move(f)); }, false);
  }

 private:
  struct OwnedFlavor {
    xcb_atom_t target;
    std::shared_ptr<const Bytes> data;
  };

  // One INCR transfer to a requestor: the next chunk goes out each time it deletes the property.
  struct Outgoing {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };

  struct Property {
    xcb_atom_t type = XCB_NONE;
    Bytes bytes;
  };

  Impl(xcb_connection_t* conn, xcb_screen_t* screen, int wakeFd) : conn_(conn), wakeFd_(wakeFd) {
    win_ = xcb_generate_id(conn_);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(conn_, 0, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    transferProp_ = atom("VELMO_SELECTION");
    timeProp_ = atom("VELMO_TIME");
    std::size_t maxRequest = std::size_t(xcb_get_maximum_request_length(conn_)) * 4;
    chunk_ = std::min(kChunk, maxRequest > 1024 ? maxRequest - 1024 : maxRequest / 2);
    xcb_flush(conn_);
    thread_ = std::jthread([this] { loop(); });
  }

  // Runs fn on the selection thread and waits for its result; `failed` once shut down.
  template <class R, class F>
  R call(F fn, R failed) {
    std::packaged_task<R()> task(std::move(fn));
    std::future<R> result = task.get_future();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return failed;
      jobs_.emplace_back([t = std::move(task)]() mutable { t(); });
    }
    wake();
    return result.get();
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }

  void loop() {
    for (;;) {
      std::deque<std::move_only_function<void()>> jobs;
      bool stopping;
      {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      for (auto& job : jobs) job();
      if (stopping) break;
      while (Event e = pollEvent()) dispatch(e.get());
      expireOutgoing();
      waitReadable(nextServeDeadline());
    }
    xcb_destroy_window(conn_, win_);
    xcb_disconnect(conn_);
  }

  Event pollEvent() {
    if (xcb_connection_has_error(conn_)) return nullptr;
    return Event(xcb_poll_for_event(conn_));
  }

  // Sleeps until the X connection or the job queue has something, or until the deadline.
  void waitReadable(std::optional<Clock::time_point> deadline) {
    xcb_flush(conn_);
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {xcb_get_file_descriptor(conn_), POLLIN, 0}};
    // A broken connection would report readable for ever; then only jobs wake us.
    nfds_t count = xcb_connection_has_error(conn_) ? 1 : 2;
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    ::poll(fds, count, timeout);
    if (fds[0].revents & POLLIN) {
      std::uint64_t drained;
      [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
    }
  }

  // Waits for the event `match` accepts, serving every other event meanwhile.
  Event waitFor(const std::function<bool(const xcb_generic_event_t*)>& match, Clock::time_point deadline) {
    for (;;) {
      while (Event e = pollEvent()) {
        if (match(e.get())) return e;
        dispatch(e.get());
      }
      if (xcb_connection_has_error(conn_) || Clock::now() >= deadline) return nullptr;
      auto serve = nextServeDeadline();
      waitReadable(serve ? std::min(*serve, deadline) : deadline);
      expireOutgoing();
    }
  }

  void dispatch(const xcb_generic_event_t* e) {
    switch (eventType(e)) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR: {
        auto& clear = *reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        // A clear older than our latest ownership belongs to a content we already replaced.
        if (clear.selection == clipboard_ && !earlier(clear.time, ownTime_)) owned_.clear();
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        continueOutgoing(*reinterpret_cast<const xcb_property_notify_event_t*>(e));
        break;
      default:
        break;  // errors from requestors that went away, and events we do not use
    }
  }

  xcb_atom_t atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, name.size(), name.data()), nullptr));
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    if (a != XCB_NONE) atoms_.emplace(name, a);
    return a;
  }

  // ---- reading from another owner ----

  std::optional<Converted> doRead(const std::vector<std::string>& preferred) {
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    if (owner->owner == win_) return readOwn(preferred);

    std::vector<xcb_atom_t> offered;
    if (auto list = convert(targets_)) {
      offered.resize(list->size() / sizeof(xcb_atom_t));
      std::memcpy(offered.data(), list->data(), offered.size() * sizeof(xcb_atom_t));
    }
    for (const std::string& name : preferred) {
      xcb_atom_t target = atom(name);
      if (target == XCB_NONE) continue;
      // An owner that does not list its targets is asked for each preferred one in turn.
      if (!offered.empty() && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
      if (auto data = convert(target)) return Converted{name, std::move(*data)};
      if (!offered.empty()) return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<Converted> readOwn(const std::vector<std::string>& preferred) {
    for (const std::string& name : preferred)
      for (const OwnedFlavor& f : owned_)
        if (f.target == atom(name)) return Converted{name, *f.data};
    return std::nullopt;
  }

  // Asks the owner for the clipboard in `target` and collects the answer, INCR included.
  std::optional<Bytes> convert(xcb_atom_t target) {
    xcb_delete_property(conn_, win_, transferProp_);
    xcb_convert_selection(conn_, win_, clipboard_, target, transferProp_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
    Event e = waitFor(
        [&](const xcb_generic_event_t* ev) {
          if (eventType(ev) != XCB_SELECTION_NOTIFY) return false;
          auto& n = *reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
          return n.requestor == win_ && n.selection == clipboard_ && n.target == target;
        },
        Clock::now() + kAnswerTimeout);
    if (!e || reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_NONE)
      return std::nullopt;

    auto first = takeProperty();  // deleting it also tells an INCR owner to start
    if (!first) return std::nullopt;
    if (first->type != incr_) return std::move(first->bytes);

    Bytes all;
    for (;;) {
      Event next = waitFor(
          [&](const xcb_generic_event_t* ev) {
            if (eventType(ev) != XCB_PROPERTY_NOTIFY) return false;
            auto& n = *reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            return n.window == win_ && n.atom == transferProp_ && n.state == XCB_PROPERTY_NEW_VALUE;
          },
          Clock::now() + kAnswerTimeout);
      if (!next) return std::nullopt;
      auto chunk = takeProperty();
      if (!chunk) return std::nullopt;
      if (chunk->bytes.empty()) return all;
      if (all.size() + chunk->bytes.size() > kMaxRead) return std::nullopt;
      all.insert(all.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
  }

  // Reads and deletes the transfer property of our window.
  std::optional<Property> takeProperty() {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 1, win_, transferProp_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxRead / 4), nullptr));
    if (!reply || reply->type == XCB_NONE) return std::nullopt;
    if (reply->bytes_after > 0) {  // too large: the server kept it, so remove it ourselves
      xcb_delete_property(conn_, win_, transferProp_);
      return std::nullopt;
    }
    auto* p = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    int len = xcb_get_property_value_length(reply.get());
    return Property{reply->type, Bytes(p, p + std::max(len, 0))};
  }

  // ---- owning and serving ----

  bool doOwn(std::vector<Flavor> flavors) {
    auto time = serverTime();
    if (!time) return false;
    std::vector<OwnedFlavor> owned;
    for (Flavor& f : flavors)
      if (xcb_atom_t a = atom(f.target); a != XCB_NONE && f.data) owned.push_back({a, std::move(f.data)});
    owned_ = std::move(owned);
    ownTime_ = *time;
    xcb_set_selection_owner(conn_, win_, clipboard_, ownTime_);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
    if (!owner || owner->owner != win_) {
      owned_.clear();
      return false;
    }
    return true;
  }

  // The server's current time, from the event of an empty append to our own window's
  // property: ownership must be claimed with a real timestamp, not CurrentTime.
  std::optional<xcb_timestamp_t> serverTime() {
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, win_, timeProp_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(conn_);
    Event e = waitFor(
        [&](const xcb_generic_event_t* ev) {
          if (eventType(ev) != XCB_PROPERTY_NOTIFY) return false;
          auto& n = *reinterpret_cast<const xcb_property_notify_event_t*>(ev);
          return n.window == win_ && n.atom == timeProp_;
        },
        Clock::now() + kAnswerTimeout);
    if (!e) return std::nullopt;
    return reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
  }

  void serve(const xcb_selection_request_event_t& req) {
    // Requestors from before ICCCM 2 leave the property empty and mean the target's name.
    xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    bool answered = req.selection == clipboard_ && req.owner == win_ && !owned_.empty() &&
                    answer(req.requestor, property, req.target);

    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = answered ? property : XCB_NONE;
    char event[32] = {};  // SendEvent always carries 32 bytes
    std::memcpy(event, &n, sizeof n);
    xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(conn_);
  }

  bool answer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
    if (target == targets_) {
      std::vector<xcb_atom_t> list = {targets_, timestamp_};
      for (const OwnedFlavor& f : owned_) list.push_back(f.target);
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, list.size(),
                          list.data());
      return true;
    }
    if (target == timestamp_) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownTime_);
      return true;
    }
    auto flavor = std::find_if(owned_.begin(), owned_.end(), [&](const OwnedFlavor& f) { return f.target == target; });
    if (flavor == owned_.end()) return false;
    const Bytes& data = *flavor->data;
    if (data.size() <= chunk_) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, data.size(), data.data());
      return true;
    }
    // Too large for one request: announce INCR, then hand out a chunk each time the
    // requestor deletes the property. We watch its window's properties for that.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, mask);
    std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    std::erase_if(outgoing_, [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    outgoing_.push_back({requestor, property, target, flavor->data, 0, Clock::now() + kServeIdleTimeout});
    return true;
  }

  void continueOutgoing(const xcb_property_notify_event_t& n) {
    if (n.state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(outgoing_.begin(), outgoing_.end(),
                           [&](const Outgoing& o) { return o.requestor == n.window && o.property == n.atom; });
    if (it == outgoing_.end()) return;
    std::size_t len = std::min(chunk_, it->data->size() - it->offset);
    // The last chunk is followed by an empty one, which ends the transfer.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8, len,
                        it->data->data() + it->offset);
    if (len == 0) {
      finishOutgoing(it);
    } else {
      it->offset += len;
      it->deadline = Clock::now() + kServeIdleTimeout;
    }
    xcb_flush(conn_);
  }

  void finishOutgoing(std::vector<Outgoing>::iterator it) {
    xcb_window_t requestor = it->requestor;
    outgoing_.erase(it);
    bool more = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) { return o.requestor == requestor; });
    if (!more) {
      const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
      xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, none);
    }
  }

  void expireOutgoing() {
    auto now = Clock::now();
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      if (it->deadline <= now) {
        finishOutgoing(it);
        it = outgoing_.begin();
      } else {
        ++it;
      }
    }
  }

  std::optional<Clock::time_point> nextServeDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Outgoing& o : outgoing_)
      if (!next || o.deadline < *next) next = o.deadline;
    return next;
  }

  xcb_connection_t* const conn_;
  const int wakeFd_;
  xcb_window_t win_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, incr_ = XCB_NONE;
  xcb_atom_t transferProp_ = XCB_NONE, timeProp_ = XCB_NONE;
  std::size_t chunk_ = kChunk;

  // Touched only on the selection thread.
  std::map<std::string, xcb_atom_t> atoms_;
  std::vector<OwnedFlavor> owned_;  // empty while another program owns the clipboard
  xcb_timestamp_t ownTime_ = 0;
  std::vector<Outgoing> outgoing_;

  std::mutex mu_;  // guards jobs_ and stopping_
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;

  std::jthread thread_;  // last: started once everything above is ready
};

Selection::Selection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Selection::~Selection() = default;

std::unique_ptr<Selection> Selection::open(const char* display) {
  auto impl = Impl::connect(display);
  if (!impl) return nullptr;
  return std::unique_ptr<Selection>(new Selection(std::move(impl)));
}

std::optional<Converted> Selection::read(std::vector<std::string> preferred) {
  return impl_->read(std::move(preferred));
}

bool Selection::own(std::vector<Flavor> flavors) { return impl_->own(std::move(flavors)); }

Selection* shared() {
  static const std::unique_ptr<Selection> selection = Selection::open(nullptr);
  return selection.get();
}

}  // namespace velmo::clip::x11
