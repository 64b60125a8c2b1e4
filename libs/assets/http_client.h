// The HTTP client of downloads (libcurl): HEAD and GET with streamed bodies, several transfers
// driven together on the calling thread, and cancellation that wakes a waiting transfer.
//
// Policy: HTTPS with certificate verification; plain HTTP only to loopback addresses (tests);
// redirects (at most 10) only to HTTPS; HTTP/1.1, so parallel transfers use parallel connections;
// no automatic decompression, so byte counts are those of the file; no user agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"

namespace avno::assets {

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // Longest wait for data from the server, started again whenever data arrives.
  std::chrono::milliseconds read_timeout{30'000};
  std::string ca_file;  // an extra trust store file (tests); empty: the system's store
  long max_redirects = 10;
};

// Status and headers of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // Content-Length read as an unsigned decimal number; nothing when absent or unreadable.
  std::optional<std::uint64_t> content_length() const;
};

// Thread contract: constant after construction; shared by any number of threads.
class HttpClient {
 public:
  // Builds a client; a libcurl set-up failure is Network with its text.
  static std::expected<std::shared_ptr<HttpClient>, DownloadError> create(ClientOptions options);
  ~HttpClient();
  const ClientOptions& options() const { return options_; }

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  HttpClient(ClientOptions options, std::unique_ptr<Impl> impl);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

enum class HttpMethod { Head, Get };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // checked for visible ASCII
};

// Receives one transfer's answer, on the thread that drives its group.
class TransferHandler {
 public:
  virtual ~TransferHandler() = default;
  // The final response head, exactly once per transfer that got an answer. False abandons it.
  virtual bool on_head(const ResponseHead& head) = 0;
  // One piece of the body. False abandons the transfer.
  virtual bool on_data(std::span<const char> data) = 0;
};

// How a transfer ended.
struct TransferEnd {
  std::size_t id = 0;
  bool answered = false;   // on_head was called
  bool abandoned = false;  // a handler call returned false
  std::optional<std::string> transport_error;  // connection, time-out, TLS, body error
};

// Several transfers run together on the calling thread. Not thread-safe; one owner thread.
class TransferGroup {
 public:
  TransferGroup(const HttpClient& client, const CancelToken& cancel);
  ~TransferGroup();
  TransferGroup(const TransferGroup&) = delete;
  TransferGroup& operator=(const TransferGroup&) = delete;

  // Starts a transfer; `handler` must outlive it. Returns its id. A refused address or header
  // ends the transfer at once with a transport error.
  std::size_t add(const HttpRequest& request, TransferHandler& handler);
  // Stops and forgets a running transfer.
  void remove(std::size_t id);
  // Waits for the next transfer to end. Cancelled when the token is set first; nothing when
  // no transfer is running.
  std::expected<std::optional<TransferEnd>, DownloadError> next();
  std::size_t running() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One transfer from start to end (HEAD, or a GET whose body goes to `handler`).
std::expected<TransferEnd, DownloadError> run_transfer(const HttpClient& client, const HttpRequest& request,
                                                       TransferHandler& handler, const CancelToken& cancel);

// Why `url` may not be fetched (not HTTPS, and not plain HTTP to a loopback address).
std::optional<std::string> refused_address(std::string_view url);

// True when every byte is a tab or lies in 0x20..0x7E (safe as a header value).
bool is_visible_header_text(std::string_view text);

}  // namespace avno::assets
