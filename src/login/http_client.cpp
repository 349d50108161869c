/*
 * Performs blocking HTTP requests with libcurl. A lazily built singleton calls curl_global_init
 * once and owns a share handle for DNS lookups, connections and TLS sessions, with one mutex per
 * lock kind. sendRequest makes a fresh easy handle for each call and attaches that share. It
 * copies the headers into an owned slist, gathers the body through collect and lets checkStop
 * abort the transfer when the stop token fires.
 */
#include "login/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmo::login {
namespace {

// What every request shares: libcurl's global set-up and one cache of connections and
// name lookups, guarded by one lock per kind of shared data.
class Shared {
 public:
  // A function-local static is initialised exactly once, even with concurrent first callers, so
  // the global set-up and the share handle are created once.
  static Shared& get() {
    static Shared instance;
    return instance;
  }

  CURLSH* handle() const { return share_; }

 private:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Each curl_lock_data value has its own mutex. The access kind is ignored, so shared access is
    // exclusive as well.
    static_cast<Shared*>(self)->locks_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks_[data % kLocks].unlock();
  }

  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kLocks];
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Returning the full size tells libcurl that every byte was taken.
  return size * count;
}

int checkStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

util::Result<HttpResponse> sendRequest(std::stop_token stop, const HttpRequest& request) {
  Shared& shared = Shared::get();
  if (stop.stop_requested()) return util::fail(kCanceled);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return util::fail(request.method + " " + request.url + ": curl_easy_init");
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    (void)headers.release();
    headers.reset(grown);
  }
  // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  HttpResponse response;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_SHARE, shared.handle());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kRequestLimit).count()));
  // Stops libcurl from using signals for its timeouts, which a multithreaded process needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  // Progress reporting must be on, or the xferinfo callback, and with it the stop check, never
  // runs.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkStop);
  // Points at the parameter, which lives until curl_easy_perform returns below.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // The body is used in place, so request must outlive curl_easy_perform. It does, because the
    // call is synchronous.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK) return util::fail(kCanceled);
  if (code != CURLE_OK) {
    // The error buffer usually holds a more specific message than curl_easy_strerror.
    std::string cause = errorText[0] ? errorText : curl_easy_strerror(code);
    return util::fail(request.method + " \"" + request.url + "\": " + cause);
  }
  // Any status, 4xx and 5xx included, counts as a successful response here; callers decide what it
  // means.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace velmo::login
