/*
 * Runs HTTP transfers over libcurl on the calling thread, one alone or several side by side. A
 * client holds the options and a share handle; a TransferGroup owns a curl multi handle and the
 * transfers added to it. add() sets a transfer up, and next() drives the group until a transfer
 * ends, the token is cancelled or nothing is left. Meanwhile curl calls back into the transfer,
 * which gives its handler the response head once and then the body. The group refers to the client
 * and handlers without owning them, so they must outlive its use of them.
 */
#include "libs/assets/http_client.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace avno::assets {

namespace {

constexpr long kBufferSize = 512 * 1024;  // fewer, larger writes than curl's 16 KiB default

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The comparison is exact and on_header stores names in lower case, so the name must be lower-case
// too. The first of several equal headers wins. The view points into this head and ends with it.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

// Takes a value that is digits from end to end, after one optional plus sign, which from_chars
// would refuse: '+5' gives 5, while '12, 12', '-1', an empty value and a number over 64 bits give
// nothing.
std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto value = header("content-length");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// Tab and 0x20 to 0x7E pass. Refusing CR and LF keeps a value from starting a header line of its
// own; unsigned char puts bytes from 0x80 up above the range rather than below zero.
bool is_visible_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Returns nothing when the address may be used. curl's parser splits it, so a port is not part of
// the host, an IPv6 host keeps its brackets, and a text without a scheme is refused as invalid.
std::optional<std::string> refused_address(std::string_view url) {
  CURLU* u = curl_url();
  std::optional<std::string> refusal;
  // Both start as null, which curl_free accepts, so the clean-up below also fits an address that
  // failed to parse.
  char* scheme = nullptr;
  char* host = nullptr;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    refusal = fmt::format("'{}' is not a valid address", url);
  } else if (std::string_view(scheme) != "https") {
    std::string_view h(host);
    // Plain HTTP only to a loopback literal: a name such as "127.0.0.1.example" could point
    // anywhere.
    const bool loopback = h == "localhost" || h == "[::1]" ||
                          (h.starts_with("127.") && h.find_first_not_of("0123456789.") == std::string_view::npos);
    if (std::string_view(scheme) != "http" || !loopback) {
      refusal = fmt::format("'{}' is not an HTTPS address", url);
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return refusal;
}

// The share handle lets transfers of one client reuse DNS answers and TLS sessions.
struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[data].unlock();
  }
};

HttpClient::HttpClient(ClientOptions options, std::unique_ptr<Impl> impl)
    : options_(std::move(options)), impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, DownloadError> HttpClient::create(ClientOptions options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->share = curl_share_init();
  if (!impl->share) return std::unexpected(DownloadError::network("failed to initialise the HTTP client"));
  CURLSHcode rc = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The pointer stays good when impl is moved into the client below, as the Impl itself does not
  // move.
  if (rc == CURLSHE_OK) rc = curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  if (rc == CURLSHE_OK) rc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) return std::unexpected(DownloadError::network(curl_share_strerror(rc)));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(impl)));
}

// ---- transfers ----

// Not file-local: TransferGroup::Impl, a class the header names, holds these.
struct HttpTransfer {
  std::size_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  TransferHandler* handler = nullptr;
  ResponseHead head;
  bool answered = false;
  bool abandoned = false;
  bool timed_out = false;
  std::chrono::steady_clock::duration read_timeout{};
  // Starts at construction, so the time taken to connect counts towards the read time-out as well.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t last_received = 0;
  std::array<char, CURL_ERROR_SIZE> error{};

  ~HttpTransfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  // Called for body data and again from finish() for replies without a body; the answered flag
  // keeps it to one on_head(). The result says whether the transfer should go on.
  bool deliver_head() {
    if (answered) return !abandoned;
    answered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    if (!handler->on_head(head)) abandoned = true;
    return !abandoned;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();  // a new response: a redirect or an interim answer came first
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splitting at the first colon keeps later ones in the value, as in a time of day. The blank
      // line that ends the headers has no colon and is skipped.
      t->head.headers.emplace_back(lower(trim_blanks(line.substr(0, colon))),
                                   std::string(trim_blanks(line.substr(colon + 1))));
    }
    return size * count;
  }

  // The read time-out: the longest wait for data, started again whenever data arrives.
  static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<HttpTransfer*>(self);
    auto now = std::chrono::steady_clock::now();
    if (received != t->last_received) {
      t->last_received = received;
      t->last_data = now;
    } else if (now - t->last_data >= t->read_timeout) {
      t->timed_out = true;
      // Non-zero makes curl abort the transfer; timed_out lets finish() tell this from other
      // errors.
      return 1;
    }
    return 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    // Returning less than curl passed makes it stop with a write error, which finish() does not
    // report because abandoned is set.
    if (!t->deliver_head()) return 0;
    if (!t->handler->on_data(std::span<const char>(data, size * count))) {
      t->abandoned = true;
      return 0;
    }
    return size * count;
  }
};

struct TransferGroup::Impl {
  const HttpClient& client;
  CancelToken cancel;
  CURLM* multi = nullptr;
  std::uint64_t wake_id = 0;
  std::size_t next_id = 1;
  // Held through pointers, since curl keeps the address of each transfer for its callbacks and
  // that must not change.
  std::map<std::size_t, std::unique_ptr<HttpTransfer>> running;
  std::deque<TransferEnd> ended;  // transfers refused before they started

  Impl(const HttpClient& c, const CancelToken& token) : client(c), cancel(token) {
    multi = curl_multi_init();
    wake_id = cancel.add_wake([m = multi] { curl_multi_wakeup(m); });
  }
  ~Impl() {
    // The wake goes first, so a later cancel does not reach a freed multi handle; then the easy
    // handles leave the multi handle before either is cleaned up.
    cancel.remove_wake(wake_id);
    for (auto& [id, t] : running) curl_multi_remove_handle(multi, t->easy);
    running.clear();
    curl_multi_cleanup(multi);
  }

  std::optional<std::string> configure(HttpTransfer& t, const HttpRequest& r) {
    if (auto refusal = refused_address(r.url)) return refusal;
    const ClientOptions& o = client.options();
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, client.impl().share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stricter than for the first address: plain HTTP to loopback may start a transfer but not be
    // the goal of a redirect.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    t.read_timeout = o.read_timeout;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.data());
    if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
    if (r.method == HttpMethod::Head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    for (const auto& [name, value] : r.headers) {
      // A colon in the name would shift the border: name 'A:B' with value 'c' would go out as
      // header A with value 'B: c'.
      if (!is_visible_header_text(name) || !is_visible_header_text(value) ||
          name.find(':') != std::string::npos) {
        return fmt::format("refused to send the header {}", name);
      }
      t.headers = curl_slist_append(t.headers, fmt::format("{}: {}", name, value).c_str());
    }
    if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    return std::nullopt;
  }

  // A transport error is reported for time-outs and curl failures, not for transfers the handler
  // gave up. answered can be true beside an error when the connection broke after the head was
  // delivered.
  TransferEnd finish(HttpTransfer& t, CURLcode code) {
    TransferEnd end{t.id, t.answered, t.abandoned, std::nullopt};
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      // A HEAD or an empty body did not pass through on_body, so the head is delivered here. The
      // handler may refuse it now, hence both flags are copied again.
      if (status > 0) t.deliver_head();
      end.answered = t.answered;
      end.abandoned = t.abandoned;
    } else if (t.timed_out) {
      end.transport_error = fmt::format(
          "no data received for {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(t.read_timeout).count());
    } else if (!t.abandoned) {
      std::string detail = t.error[0] ? std::string(t.error.data()) : curl_easy_strerror(code);
      end.transport_error = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
    }
    return end;
  }
};

TransferGroup::TransferGroup(const HttpClient& client, const CancelToken& cancel)
    : impl_(std::make_unique<Impl>(client, cancel)) {}
TransferGroup::~TransferGroup() = default;

// Does not report failure itself: a refusal is queued with its id and comes out of next() like any
// other end. The handler must live until the transfer has ended or been removed.
std::size_t TransferGroup::add(const HttpRequest& request, TransferHandler& handler) {
  auto t = std::make_unique<HttpTransfer>();
  t->id = impl_->next_id++;
  t->handler = &handler;
  t->easy = curl_easy_init();
  std::optional<std::string> refusal =
      t->easy ? impl_->configure(*t, request) : std::optional<std::string>("failed to start a transfer");
  if (!refusal && curl_multi_add_handle(impl_->multi, t->easy) != CURLM_OK) refusal = "failed to start a transfer";
  std::size_t id = t->id;
  if (refusal) {
    impl_->ended.push_back(TransferEnd{id, false, false, std::move(refusal)});
  } else {
    impl_->running.emplace(id, std::move(t));
  }
  return id;
}

// A removed transfer gets no TransferEnd. An id that has already ended is not found, and its
// waiting result still comes from next(). Not for use inside a handler, as curl forbids removing
// handles from its callbacks.
void TransferGroup::remove(std::size_t id) {
  auto it = impl_->running.find(id);
  if (it == impl_->running.end()) return;
  curl_multi_remove_handle(impl_->multi, it->second->easy);
  impl_->running.erase(it);
}

std::size_t TransferGroup::running() const { return impl_->running.size() + impl_->ended.size(); }

// Gives one ended transfer per call, an empty optional when none is left, or an error for a cancel
// or a failed multi handle. The cancel is checked first, so results still waiting are then not
// handed out.
std::expected<std::optional<TransferEnd>, DownloadError> TransferGroup::next() {
  Impl& g = *impl_;
  for (;;) {
    if (g.cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    if (!g.ended.empty()) {
      TransferEnd end = std::move(g.ended.front());
      g.ended.pop_front();
      return end;
    }
    if (g.running.empty()) return std::optional<TransferEnd>();
    int still = 0;
    CURLMcode mc = curl_multi_perform(g.multi, &still);
    if (mc != CURLM_OK) return std::unexpected(DownloadError::network(curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(g.multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (auto it = g.running.begin(); it != g.running.end(); ++it) {
        if (it->second->easy != msg->easy_handle) continue;
        // finish() reads the status from the easy handle, and curl's message is void once that
        // handle is removed, so this comes before the removal. The break below is needed because
        // erase invalidates the iterator.
        g.ended.push_back(g.finish(*it->second, msg->data.result));
        curl_multi_remove_handle(g.multi, it->second->easy);
        g.running.erase(it);
        break;
      }
    }
    if (!g.ended.empty()) continue;
    // A cancel wakes the poll at once through curl_multi_wakeup; the short wait lets the read
    // time-out be judged several times a second while a server is silent.
    curl_multi_poll(g.multi, nullptr, 0, 100, nullptr);
  }
}

// add() leaves either one running transfer or one refusal, so next() does not return the empty
// optional here and the double dereference holds.
std::expected<TransferEnd, DownloadError> run_transfer(const HttpClient& client, const HttpRequest& request,
                                                       TransferHandler& handler, const CancelToken& cancel) {
  TransferGroup group(client, cancel);
  group.add(request, handler);
  auto end = group.next();
  if (!end) return std::unexpected(end.error());
  return **end;
}

}  // namespace avno::assets
