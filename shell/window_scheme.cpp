// The application's own scheme: GET serves the compiled-in front end by the asset rules, with
// the content-security policy on pages; POST /__ipc/<name> hands the page's call (JSON
// arguments, or a raw body with its headers) to the one dispatcher and answers 200 with JSON
// or bytes, or 400 with the error value. Calls from anywhere but our own pages are refused.
#include <libsoup/soup.h>

#include "libs/json/writer.h"
#include "libs/log/backend_log.h"
#include "libs/log/panic.h"
#include "shell/asset_table.h"
#include "shell/runtime.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

struct Reply {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  bool page = false;
};

void finish(WebKitURISchemeRequest* request, Reply reply) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces what the response knew, so it carries the type too.
  soup_message_headers_set_content_type(headers, reply.content_type.c_str(), nullptr);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (reply.page) soup_message_headers_append(headers, "Content-Security-Policy", page_content_security_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Reply text_reply(int status, std::string_view content_type, std::string_view text) {
  return {status, std::string(content_type), std::vector<std::uint8_t>(text.begin(), text.end()), false};
}

// Only our own pages may call: the view must show our origin, and the call must state it.
bool from_own_page(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return call_origin_allowed(view != nullptr ? webkit_web_view_get_uri(view) : nullptr, origin, referer);
}

void answer_call(WebKitURISchemeRequest* request, Answer answer) {
  Reply reply;
  switch (answer.kind) {
    case Answer::Kind::ok: reply = text_reply(200, "application/json", answer.json); break;
    case Answer::Kind::bytes: reply = {200, "application/octet-stream", std::move(answer.bytes), false}; break;
    case Answer::Kind::error: reply = text_reply(400, "application/json", answer.json); break;
  }
  finish(request, std::move(reply));
}

// A call's body, read in pieces from the main loop without blocking it, up to the command's
// limit; the call is dispatched once the body is complete.
}  // namespace

struct BodyRead {
  // parsing: a large JSON body is parsed on the task pool, which alone touches `share`, `body`
  // and `parsed` until it hands the call back to the main loop, complete.
  enum class State { reading, parsing, complete, answered };
  WindowTransport::Impl* impl;
  WebKitURISchemeRequest* request;  // one reference, held until the call is delivered or refused
  GInputStream* stream;             // owned; may be null
  Invocation call;
  bool raw;
  std::size_t limit;
  std::vector<std::uint8_t> body;
  PendingBodies::Share share{};  // the body's bytes, handed on with the call until it is answered
  State state = State::reading;
  std::optional<json::Result<json::Value>> parsed;  // a large JSON body's value, parsed off the loop
  ~BodyRead() {
    if (stream != nullptr) g_object_unref(stream);
    if (request != nullptr) g_object_unref(request);
  }
};

WindowTransport::Impl::~Impl() {
  {
    std::lock_guard guard(lifetime->mutex);
    lifetime->alive = false;
  }
  // A call still parsing on the pool has taken its body and share with it; what is left here is
  // the request, answered by no one now.
  for (BodyRead* read : pending_calls) delete read;
}

namespace {

void deliver_call(std::unique_ptr<BodyRead> read);

// A JSON body up to this size is parsed on the main loop as its call is delivered (a few
// milliseconds at most); a larger one on the task pool, where a value of many small parts may
// take a second to read.
constexpr std::size_t kParsedOnTheLoop = 64u << 10;

// Dispatches the calls at the front of the queue whose bodies are complete, in arrival order.
void drain_calls(WindowTransport::Impl& impl) {
  while (!impl.pending_calls.empty() && impl.pending_calls.front()->state != BodyRead::State::reading &&
         impl.pending_calls.front()->state != BodyRead::State::parsing) {
    std::unique_ptr<BodyRead> front(impl.pending_calls.front());
    impl.pending_calls.pop_front();
    if (front->state == BodyRead::State::complete) deliver_call(std::move(front));
  }
}

void refuse_oversized(WebKitURISchemeRequest* request, const std::string& command, std::size_t limit) {
  log::write_backend_log("Window", "refused a call whose body is too large command=" + command);
  std::string text;
  json::append_string(text, "the call's body is larger than the " + std::to_string(limit) + " bytes " + command + " accepts");
  finish(request, text_reply(413, "application/json", text));
}

void refuse_over_pending_limit(WebKitURISchemeRequest* request, const std::string& command) {
  log::write_backend_log("Window", "refused a call whose body would pass the pending calls' joint limit command=" + command);
  std::string text;
  json::append_string(text, "the calls in progress would carry more than " + std::to_string(kPendingCallBodiesLimit) +
                                " bytes of bodies together; " + command + " was refused, try again when they are done");
  finish(request, text_reply(413, "application/json", text));
}

// The body has been read: a large JSON body is parsed on the task pool, and its call then waits
// for its turn on the main loop like any other.
void body_complete(BodyRead* read) {
  if (read->raw || read->body.size() <= kParsedOnTheLoop) {
    read->state = BodyRead::State::complete;
    return drain_calls(*read->impl);
  }
  read->state = BodyRead::State::parsing;
  // The task owns what it uses: the program may end and drop the transport, and with it `read`,
  // while the parse still runs. The bodies' total is shared, so the bytes count until released.
  struct Parse {
    BodyRead* read;  // touched only on the main loop, and only while the transport stands
    std::shared_ptr<TransportLifetime> lifetime;
    PendingBodies bodies;
    PendingBodies::Share share;
    std::vector<std::uint8_t> text;
    std::optional<json::Result<json::Value>> parsed;
  };
  auto parse = std::make_unique<Parse>(Parse{read, read->impl->lifetime, read->impl->pending_bodies,
                                             std::move(read->share), std::move(read->body), std::nullopt});
  Runtime::global().spawn([parse = std::shared_ptr<Parse>(std::move(parse))]() mutable {
    auto parsed = catch_panic([&] { return parse_counted_body(parse->bodies, parse->share, std::move(parse->text)); });
    if (!parsed) parse->share.release();
    parse->parsed = parsed ? std::move(*parsed)
                           : json::Result<json::Value>(std::unexpected(json::Error::data("reading it failed: " + parsed.error())));
    {
      std::lock_guard guard(parse->lifetime->mutex);
      if (!parse->lifetime->alive) return;  // the value and its bytes go with the task
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& parse = **static_cast<std::shared_ptr<Parse>*>(data);
          if (!parse.lifetime->alive) return G_SOURCE_REMOVE;  // main thread: the one that ends it
          BodyRead* read = parse.read;
          read->share = std::move(parse.share);
          read->parsed = std::move(parse.parsed);
          read->state = BodyRead::State::complete;
          drain_calls(*read->impl);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Parse>(std::move(parse)),  // owned by the source
        [](gpointer data) { delete static_cast<std::shared_ptr<Parse>*>(data); });
  });
}

void read_more(BodyRead* read) {
  g_input_stream_read_bytes_async(
      read->stream, 1 << 16, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (bytes == nullptr) {
          std::string text;
          json::append_string(text, std::string("the call's body could not be read: ") + (error ? error->message : "unknown error"));
          g_clear_error(&error);
          finish(read->request, text_reply(400, "application/json", text));
          read->state = BodyRead::State::answered;
          return drain_calls(*read->impl);
        }
        gsize size = 0;
        const auto* data_bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
          g_bytes_unref(bytes);
          return body_complete(read);
        }
        auto& impl = *read->impl;
        const auto admission = impl.pending_bodies.take(read->share, read->limit, size);
        if (admission != BodyAdmission::take) {
          g_bytes_unref(bytes);
          if (admission == BodyAdmission::over_call_limit) {
            refuse_oversized(read->request, read->call.command, read->limit);
          } else {
            refuse_over_pending_limit(read->request, read->call.command);
          }
          read->state = BodyRead::State::answered;
          read->share.release();
          read->body = {};
          return drain_calls(impl);
        }
        read->body.insert(read->body.end(), data_bytes, data_bytes + size);
        g_bytes_unref(bytes);
        read_more(read);
      },
      read);
}

void handle_call(WindowTransport::Impl& impl, WebKitURISchemeRequest* request, std::string_view path) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  std::string refusal;
  json::append_string(refusal, "calls are accepted only from the application's own pages");
  if (!from_own_page(request, headers)) {
    log::write_backend_log("Window", "refused a call from outside the application's pages");
    return finish(request, text_reply(400, "application/json", refusal));
  }
  Invocation call;
  call.command = percent_decode(path.substr(kIpcPrefix.size()));
  call.own_origin = true;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (NativeWindow* w = impl.find_by_view(view)) call.window = w->label;
  bool raw = false;
  if (headers != nullptr) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) call.headers.add(name, value);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    raw = type != nullptr && std::string_view(type) == "application/octet-stream";
  }
  const std::size_t limit = impl.app->config().call_body_limit ? impl.app->config().call_body_limit(call.command)
                                                                : kDefaultCallBodyLimit;
  if (headers != nullptr && soup_message_headers_get_content_length(headers) > static_cast<goffset>(limit)) {
    return refuse_oversized(request, call.command, limit);
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  g_object_ref(request);
  auto* read = new BodyRead{&impl, request, stream, std::move(call), raw, limit, {}};
  impl.pending_calls.push_back(read);  // owned by the queue from here
  if (stream != nullptr) return read_more(read);
  body_complete(read);
}

}  // namespace

void queue_complete_call(WindowTransport::Impl& impl, WebKitURISchemeRequest* request, Invocation call,
                         std::vector<std::uint8_t> body, PendingBodies::Share share) {
  const std::size_t limit = body.size();
  auto* read = new BodyRead{&impl, request, nullptr, std::move(call), false, limit, std::move(body)};
  read->share = std::move(share);
  impl.pending_calls.push_back(read);  // owned by the queue from here
  body_complete(read);
}

namespace {

void deliver_call(std::unique_ptr<BodyRead> read) {
  WindowTransport::Impl& impl = *read->impl;
  WebKitURISchemeRequest* request = read->request;
  Invocation call = std::move(read->call);
  auto body = std::move(read->body);
  const bool raw = read->raw;
  if (raw) {
    call.payload = RawBody{std::move(body)};
  } else if (body.empty() && !read->parsed) {
    call.payload = json::Value(json::Object{});
  } else {
    auto parsed = read->parsed ? std::move(*read->parsed) : parse_counted_body(impl.pending_bodies, read->share, std::move(body));
    if (!parsed && parsed.error().code == json::ErrorCode::too_large) {
      return refuse_over_pending_limit(request, call.command);
    }
    if (!parsed) {
      std::string text;
      json::append_string(text, "the call's body is not JSON: " + parsed.error().text());
      return finish(request, text_reply(400, "application/json", text));
    }
    call.payload = std::move(*parsed);
  }
  if (!impl.page_ready_logged) {
    // The window test waits for this record: the page's own scripts are running and calling.
    impl.page_ready_logged = true;
    log::write_backend_log("Window", "front end ready window=" + call.window + " first_call=" + call.command);
  }
  g_object_ref(request);
  call.responder = responder_holding(std::move(read->share), [request](Answer answer) {
    auto* boxed = new std::pair<WebKitURISchemeRequest*, Answer>(request, std::move(answer));  // owned by the source
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitURISchemeRequest*, Answer>*>(data);
          answer_call(p->first, std::move(p->second));
          return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) {
          auto* p = static_cast<std::pair<WebKitURISchemeRequest*, Answer>*>(data);
          g_object_unref(p->first);
          delete p;
        });
  });
  impl.app->dispatch(std::move(call));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<WindowTransport::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method != nullptr ? method : "GET";
  if (path.starts_with(kIpcPrefix)) {
    if (verb == "OPTIONS") return finish(request, text_reply(204, "text/plain", ""));
    if (verb != "POST") return finish(request, text_reply(405, "text/plain", "calls use POST"));
    return handle_call(impl, request, path);
  }
  if (verb != "GET" && verb != "HEAD") return finish(request, text_reply(405, "text/plain", "the front end is read-only"));
  const AssetTable* table = impl.app->config().assets;
  if (table == nullptr) return finish(request, text_reply(500, "text/plain", "this build carries no front end"));
  auto served = serve_asset(*table, path);
  finish(request, Reply{served.status, served.content_type, std::move(served.body), served.page});
}

}  // namespace

void register_app_scheme(WindowTransport::Impl& impl) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(impl.context, scheme.c_str(), on_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace avno::shell
