// A small HTTP/1.1 (and HTTPS) server on 127.0.0.1 for the download tests and benchmarks:
// serves in-memory files with HEAD, GET, Range and If-Range, records every request, and lets a
// test change any reply (status, headers, cut or stalled bodies, extra bytes).
// Thread contract: own synchronisation; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace avno::assets::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> range;
  std::optional<std::string> if_range;
};

struct Resource {
  std::shared_ptr<const std::string> body;
  std::optional<std::string> etag = "\"v1\"";
  std::optional<std::string> last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
  std::optional<std::string> accept_ranges = "bytes";
};

// The reply to one request, made by the server and then open to the test's fault hook.
struct ReplyPlan {
  int status = 200;
  std::uint64_t body_start = 0;   // first byte of the resource to send
  std::uint64_t body_length = 0;  // bytes of the resource to send (none for HEAD)
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless set here
  bool omit_content_length = false;
  std::optional<std::uint64_t> cut_after;    // close the connection after this many body bytes
  std::optional<std::uint64_t> stall_after;  // then wait until released or stopped
  std::string extra_body;                    // sent after the body bytes

  // Replaces or adds a header; an empty value removes it.
  void set_header(const std::string& name, const std::string& value);
  // Answers as a host that ignores Range: status 200 and no Content-Range (and no body bytes).
  void ignore_range();
};

// index: 0-based count of earlier requests with the same method and path.
using FaultHook = std::function<void(const RecordedRequest& request, std::size_t index, ReplyPlan& plan)>;

// For the GETs of `path`: the part asked for as "bytes=0-<first_end>" breaks off after `cut`
// bytes, and its next attempt (from `cut` on) hangs before any byte; every other part hangs after
// `held` bytes, or runs whole without it. The bytes before the break all arrive, so a download
// cancelled during the hang holds exactly `cut` bytes of that part.
FaultHook cut_first_part_then_hang(std::string path, std::uint64_t first_end, std::uint64_t cut,
                                   std::optional<std::uint64_t> held);

struct TlsFiles {
  std::filesystem::path certificate;  // PEM, also the trust anchor the client is given
  std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1 made by the openssl command in `dir`.
TlsFiles make_test_certificate(const std::filesystem::path& dir);

class TestHttpServer {
 public:
  // Plain HTTP without `tls`; listens on an ephemeral port at once.
  explicit TestHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void put(const std::string& path, Resource resource);
  void set_fault(FaultHook hook);
  // "http(s)://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& method) const;
  // The largest number of connections that were open at once.
  std::size_t max_connections() const;
  // Ends every stalled reply.
  void release_stalls();
  // Waits until at least `count` requests arrived or `timeout` passed; true when they did.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` replies are stalled at once or `timeout` passed; true when they were.
  bool wait_for_stall(std::chrono::milliseconds timeout, std::size_t count = 1) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Deterministic pseudo-random bytes.
std::string make_content(std::size_t size, std::uint32_t seed = 1);

// SHA-256 of `data` as lower-case hex (computed independently of the code under test).
std::string sha256_hex(std::string_view data);

}  // namespace avno::assets::testing
