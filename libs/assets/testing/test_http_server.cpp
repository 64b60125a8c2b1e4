/*
 * Answers HTTP/1.1 requests from in-memory resources, over plain sockets or TLS, with one acceptor
 * thread and a worker thread for each connection. A worker reads a request up to its blank line,
 * parses it, records it and makes a ReplyPlan, which the fault hook may rewrite before any byte is
 * sent. One mutex guards the state shared by workers and tests, and one condition variable wakes
 * both tests that wait and replies that are held back. Shutdown depends on its order: flag and
 * socket shutdowns first, then the acceptor is joined, then the workers.
 */
#include "libs/assets/testing/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace avno::assets::testing {

namespace {

constexpr std::size_t kSendChunk = 256 * 1024;
// Tested before each chunk is added, so a buffer can pass this by up to one read of 16 KiB.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One accepted connection, plain or TLS.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;

  // SSL_set_fd leaves the descriptor with its caller, so it is closed separately, after the SSL
  // object that uses it.
  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  long read_some(char* data, std::size_t size) {
    if (ssl) return SSL_read(ssl, data, static_cast<int>(size));
    return ::recv(fd, data, size, 0);
  }
  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      // Either call may fail on a closed peer. MSG_NOSIGNAL covers only the plain socket; for TLS
      // the constructor ignores SIGPIPE.
      long n = ssl ? SSL_write(ssl, data, static_cast<int>(size)) : ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
};

struct ParsedRequest {
  RecordedRequest recorded;
  bool keep_alive = true;
};

// Expects the text up to and including the blank line. Headers other than the three tested below
// are dropped, and a repeated one keeps its last value.
std::optional<ParsedRequest> parse_request(const std::string& text) {
  ParsedRequest out;
  std::size_t line_end = text.find("\r\n");
  std::string first = text.substr(0, line_end);
  // The target lies between the first and the last space: "GET /a HTTP/1.1" has them at 3 and 6,
  // which gives "/a". A line with one space or none is rejected.
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  out.recorded.method = first.substr(0, sp1);
  out.recorded.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (name == "range") out.recorded.range = value;
    if (name == "if-range") out.recorded.if_range = value;
    if (name == "connection" && lower(value) == "close") out.keep_alive = false;
  }
  return out;
}

// "bytes=a-b" or "bytes=a-"; nothing for other forms.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(const std::string& v) {
  if (!v.starts_with("bytes=")) return std::nullopt;
  std::string spec = v.substr(6);
  std::size_t dash = spec.find('-');
  // A suffix range such as "bytes=-500" has its dash at 0 and is refused, so plan_for answers with
  // the whole resource.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  std::uint64_t first = std::stoull(spec.substr(0, dash));
  std::string last = spec.substr(dash + 1);
  if (last.empty()) return std::pair{first, std::optional<std::uint64_t>()};
  return std::pair{first, std::optional<std::uint64_t>(std::stoull(last))};
}

}  // namespace

void ReplyPlan::set_header(const std::string& name, const std::string& value) {
  // Removing first, without regard to case, leaves at most one header of that name.
  std::erase_if(headers, [&](const auto& h) { return lower(h.first) == lower(name); });
  if (!value.empty()) headers.emplace_back(name, value);
}

void ReplyPlan::ignore_range() {
  status = 200;
  set_header("Content-Range", "");
  body_start = 0;
  // A hook that wants a body after this must set body_length or extra_body itself.
  body_length = 0;
}

FaultHook cut_first_part_then_hang(std::string path, std::uint64_t first_end, std::uint64_t cut,
                                   std::optional<std::uint64_t> held) {
  // Ranges are matched as exact text. With first_end 999 and cut 400 these are "bytes=0-999" and
  // "bytes=400-999".
  const std::string first = fmt::format("bytes=0-{}", first_end);
  const std::string next = fmt::format("bytes={}-{}", cut, first_end);
  return [=](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.path != path || r.method != "GET") return;
    if (r.range == first) {
      plan.cut_after = cut;
    } else if (r.range == next) {
      // Zero lets the response headers out and holds the reply before its first body byte.
      plan.stall_after = 0;
    } else if (held) {
      plan.stall_after = held;
    }
  };
}

struct TestHttpServer::Impl {
  // This and the next two fields are set before the acceptor starts and do not change while
  // threads run, so they are read without the mutex.
  SSL_CTX* tls = nullptr;
  int listener = -1;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;  // guards everything below
  // Signalled when a request is recorded, a reply stalls, stalls are released or the server stops.
  mutable std::condition_variable changed;
  std::map<std::string, Resource> resources;
  FaultHook fault;
  std::vector<RecordedRequest> recorded;
  std::map<std::pair<std::string, std::string>, std::size_t> counts;
  std::set<int> open_fds;
  std::size_t max_open = 0;
  std::vector<std::thread> workers;
  bool stopping = false;
  // A counter and not a flag, so a release ends only the replies already waiting; one that stalls
  // later needs another release.
  std::uint64_t release_epoch = 0;
  std::size_t stalled = 0;

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Shutting down the listener makes accept4 fail, and `stopping` tells that apart from
        // other failures.
        std::lock_guard lock(mutex);
        if (stopping) return;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Held from the check to the new worker, so the destructor finds a connection in both
      // open_fds and workers, or it is closed here.
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      max_open = std::max(max_open, open_fds.size());
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    if (tls) {
      conn->ssl = SSL_new(tls);
      SSL_set_fd(conn->ssl, fd);
      // The handshake runs on the worker, so a slow client does not hold up the acceptor.
      if (SSL_accept(conn->ssl) != 1) return forget(std::move(conn));
    }
    // Lives across requests: bytes read past one blank line are the start of the next request.
    std::string buffer;
    char chunk[16 * 1024];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        long n = conn->read_some(chunk, sizeof chunk);
        if (n <= 0 || buffer.size() > kMaxHeaderBytes) return forget(std::move(conn));
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      auto request = parse_request(buffer.substr(0, end + 4));
      buffer.erase(0, end + 4);
      if (!request || !respond(*conn, *request) || !request->keep_alive) return forget(std::move(conn));
    }
  }

  void forget(std::unique_ptr<Connection> conn) {
    std::lock_guard lock(mutex);
    // The number is erased before `conn` closes it. The other way round, a new connection could
    // get the same number and have its entry erased here.
    open_fds.erase(conn->fd);
  }

  // Called with the mutex held, as `res` points into the resources map.
  ReplyPlan plan_for(const RecordedRequest& r, const Resource* res) {
    ReplyPlan plan;
    if (!res) {
      plan.status = 404;
      return plan;
    }
    std::uint64_t size = res->body->size();
    if (res->etag) plan.headers.emplace_back("ETag", *res->etag);
    if (res->last_modified) plan.headers.emplace_back("Last-Modified", *res->last_modified);
    if (res->accept_ranges) plan.headers.emplace_back("Accept-Ranges", *res->accept_ranges);
    plan.body_length = size;
    auto range = r.range ? parse_range(*r.range) : std::nullopt;
    // If-Range must equal the ETag or Last-Modified text exactly. On a mismatch the range is
    // ignored and the whole resource goes out with 200.
    bool validator_ok = !r.if_range || (res->etag && *r.if_range == *res->etag) ||
                        (res->last_modified && *r.if_range == *res->last_modified);
    if (range && validator_ok && res->accept_ranges) {
      std::uint64_t first = range->first;
      // `last` is inclusive and clamped: for 1000 bytes, "bytes=900-5000" gives 900 to 999 and a
      // length of 100. The test for size 0 keeps size - 1 from wrapping.
      std::uint64_t last = size == 0 ? 0 : std::min(range->second.value_or(size - 1), size - 1);
      if (first >= size || size == 0) {
        plan.status = 416;
        plan.body_length = 0;
        plan.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      } else {
        plan.status = 206;
        plan.body_start = first;
        plan.body_length = last - first + 1;
        plan.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
      }
    }
    return plan;
  }

  // Returns whether the connection can carry another request; on false the worker closes it.
  bool respond(Connection& conn, const ParsedRequest& request) {
    const RecordedRequest& r = request.recorded;
    ReplyPlan plan;
    std::shared_ptr<const std::string> body;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(r);
      std::size_t index = counts[{r.method, r.path}]++;
      auto it = resources.find(r.path);
      plan = plan_for(r, it == resources.end() ? nullptr : &it->second);
      // Sending happens without the mutex, so this shared pointer keeps the bytes alive if `put`
      // replaces the resource meanwhile.
      if (it != resources.end()) body = it->second.body;
      // The hook runs with the mutex held, so it must not call server members that lock it, such
      // as requests().
      if (fault) fault(r, index, plan);
    }
    changed.notify_all();
    bool head = r.method == "HEAD";
    // Counts the full planned body even when a cut or stall will shorten it, so the client can
    // notice the missing bytes.
    std::uint64_t declared = plan.body_length + plan.extra_body.size();
    std::string text = fmt::format("HTTP/1.1 {} Status\r\n", plan.status);
    for (const auto& [name, value] : plan.headers) text += fmt::format("{}: {}\r\n", name, value);
    bool has_length = std::any_of(plan.headers.begin(), plan.headers.end(),
                                  [](const auto& h) { return lower(h.first) == "content-length"; });
    if (!has_length && !plan.omit_content_length) text += fmt::format("Content-Length: {}\r\n", declared);
    // Without a length only the close marks the end of the body, hence the false returned at the
    // end.
    if (plan.omit_content_length) text += "Connection: close\r\n";
    text += "\r\n";
    if (!conn.write_all(text.data(), text.size())) return false;
    // HEAD ends here with the length a GET would have, so cuts and stalls do not touch it.
    if (head) return true;
    std::uint64_t sent = 0;
    // The smallest bound wins. With a body of 1000, a cut at 400 and a stall at 600, 400 bytes go
    // out, the stall is not reached and the connection closes.
    std::uint64_t limit = std::min(plan.body_length, plan.cut_after.value_or(UINT64_MAX));
    limit = std::min(limit, plan.stall_after.value_or(UINT64_MAX));
    while (body && sent < limit) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSendChunk, limit - sent));
      // A hook that changes body_start or body_length must keep the range inside the resource.
      if (!conn.write_all(body->data() + plan.body_start + sent, n)) return false;
      sent += n;
    }
    if (plan.stall_after && sent >= *plan.stall_after) {
      std::unique_lock lock(mutex);
      // Read under the same lock as the wait, so a release cannot slip in between. Released
      // replies do not go on: false closes the connection.
      std::uint64_t epoch = release_epoch;
      ++stalled;
      changed.notify_all();
      changed.wait(lock, [&] { return stopping || release_epoch != epoch; });
      --stalled;
      return false;
    }
    if (plan.cut_after && sent < plan.body_length) return false;
    if (!plan.extra_body.empty() && !conn.write_all(plan.extra_body.data(), plan.extra_body.size())) return false;
    return !plan.omit_content_length;
  }
};

TestHttpServer::TestHttpServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  // This applies to the whole process, not just to this server.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls || SSL_CTX_use_certificate_chain_file(impl_->tls, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load the TLS certificate");
    }
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the system for a free one, and getsockname reads it back for url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(addr.sin_port);
  // Started last, since the thread uses the fields set above. The socket already listens, so
  // clients can connect once the constructor returns.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    ::shutdown(impl_->listener, SHUT_RDWR);
    // Shutdown wakes workers blocked on a socket but leaves closing to each Connection, which owns
    // the descriptor.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  // Once the acceptor is gone no worker can be added, so the list taken below is complete.
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out so the joins run without the mutex, which workers need in forget().
    workers = std::move(impl_->workers);
  }
  for (auto& w : workers) w.join();
  ::close(impl_->listener);
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

void TestHttpServer::put(const std::string& path, Resource resource) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources[path] = std::move(resource);
}

void TestHttpServer::set_fault(FaultHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = std::move(hook);
}

std::string TestHttpServer::url(const std::string& path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", impl_->port, path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> TestHttpServer::requests(const std::string& method) const {
  auto all = requests();
  std::erase_if(all, [&](const RecordedRequest& r) { return r.method != method; });
  return all;
}

std::size_t TestHttpServer::max_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->max_open;
}

void TestHttpServer::release_stalls() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_epoch;
  }
  impl_->changed.notify_all();
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  // The count covers all requests since the server started, so earlier ones count towards it.
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

bool TestHttpServer::wait_for_stall(std::chrono::milliseconds timeout, std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->stalled >= count; });
}

TlsFiles make_test_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TlsFiles files{dir / "cert.pem", dir / "key.pem"};
  std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
      files.key.string(), files.certificate.string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return files;
}

std::string make_content(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The seed changes only the low 32 bits, so the state cannot be zero, a value the shifts below
  // would never leave.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Bytes do not depend on `size`, so a shorter result is a prefix of a longer one with the same
    // seed.
    out[i] = static_cast<char>(x >> 56);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  // Two digits keep leading zeros: the byte 10 becomes "0a", and 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace avno::assets::testing
