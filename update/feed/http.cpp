#include "update/http.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "proxy_environment.h"
#include "tls_trust.h"
#include "transfer_watch.h"

namespace quolta::update {
namespace {

using common::fail;

constexpr int max_redirects = 10;
constexpr auto uri_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
// Large reads keep the per-piece overhead small for packages of a hundred MiB.
constexpr std::size_t read_size = std::size_t{256} << 10;

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `url` without user name and password, for messages that end up in logs.
std::string without_credentials(std::string_view url) {
  auto authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  authority += 3;
  auto authority_end = url.find_first_of("/?#", authority);
  auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)).append(url.substr(at + 1));
}

// The calling thread's own main context for the duration of one request: the session is
// bound to it, so update requests never touch the UI thread's loop.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

 private:
  GMainContext* context_;
};

// What the message's signal handlers learn during one request.
struct MessageEvents {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  TransferWatch* watch = nullptr;
  // The certificate problems that made the handshake fail, if it did.
  GTlsCertificateFlags refused_certificate = GTlsCertificateFlags{};
};

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags problems, gpointer data) {
  auto& events = *static_cast<MessageEvents*>(data);
  const GTlsCertificateFlags left =
      unaccepted_problems(problems, events.accept_invalid_certs, events.accept_invalid_hostnames);
  events.refused_certificate = left;
  return left == 0;
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  auto& events = *static_cast<MessageEvents*>(data);
  if (event == G_SOCKET_CLIENT_RESOLVING) events.watch->connecting();
  if (event == G_SOCKET_CLIENT_COMPLETE) events.watch->connected();
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<Headers*>(data)->emplace_back(name, value);
}

ResponseHead response_head(SoupMessage* message) {
  ResponseHead head;
  head.status = static_cast<long>(soup_message_get_status(message));
  soup_message_headers_foreach(soup_message_get_response_headers(message), collect_header, &head.headers);
  if (auto length = head.header("Content-Length")) head.content_length = parse_content_length(*length);
  return head;
}

bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The proxy the session's resolver picks for `url`, for error messages; nullopt when direct.
std::optional<std::string> proxy_for(GProxyResolver* resolver, const std::string& url) {
  if (resolver == nullptr) return std::nullopt;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, nullptr);
  if (proxies == nullptr || proxies[0] == nullptr || g_str_equal(proxies[0], "direct://")) return std::nullopt;
  return without_credentials(proxies[0]);
}

// The proxies a request follows: none with the proxy-off switch, the configured proxy for
// everything when one is set, otherwise the proxy variables. nullptr: connect directly.
GProxyResolver* new_request_proxy_resolver(const RequestSettings& settings) {
  if (settings.no_proxy) return nullptr;
  if (settings.proxy) return g_simple_proxy_resolver_new(settings.proxy->c_str(), nullptr);
  return new_proxy_resolver(ProxyEnvironment::read());
}

// The one session a request uses, set up from the request settings.
SoupSession* new_session(const RequestSettings& settings, GProxyResolver* resolver, GTlsDatabase* database) {
  SoupSession* session = soup_session_new_with_options(
      "user-agent", user_agent().c_str(), "timeout", static_cast<guint>(settings.stall_timeout.count()),
      "proxy-resolver", resolver, nullptr);
  if (database != nullptr) soup_session_set_tls_database(session, database);
  // Bodies arrive as sent: Content-Length and the chunk sizes describe the package itself.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  return session;
}

// A response body stream, closed without reading the rest when it goes: left to itself,
// closing would first read the body to its end, which an endless or trickling body never has.
class BodyStream {
 public:
  explicit BodyStream(GInputStream* stream) : stream_(stream) {}
  ~BodyStream() {
    if (stream_ == nullptr) return;
    g_autoptr(GCancellable) at_once = g_cancellable_new();
    g_cancellable_cancel(at_once);
    g_input_stream_close(stream_, at_once, nullptr);
    g_object_unref(stream_);
  }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  GInputStream* get() const { return stream_; }

 private:
  GInputStream* stream_;
};

enum class BodyEnd { complete, stopped, failed };

// Reads the body of the final response piece by piece into the handler.
BodyEnd read_body(GInputStream* stream, GCancellable* cancellable, TransferWatch& watch, const BodyHandler& on_body,
                  GError** error) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_size);
  for (;;) {
    const gssize count = g_input_stream_read(stream, buffer.get(), read_size, cancellable, error);
    if (count < 0) return BodyEnd::failed;
    if (count == 0) return BodyEnd::complete;
    watch.received(static_cast<std::size_t>(count));
    const std::span<const std::uint8_t> piece(buffer.get(), static_cast<std::size_t>(count));
    if (on_body && on_body(piece) == Flow::stop) return BodyEnd::stopped;
  }
}

}  // namespace

common::Result<HttpResult> http_get(const std::string& url, const Headers& extra_headers,
                                    const RequestSettings& settings, const HeadHandler& on_head,
                                    const BodyHandler& on_body) {
  for (const Headers* list : {&settings.headers, &extra_headers})
    for (const auto& [name, value] : *list)
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        return fail(fmt::format("invalid HTTP header `{}`", name));

  const std::string shown_url = without_credentials(url);
  auto failed = [&](std::string_view reason) { return fail(fmt::format("request to {} failed: {}", shown_url, reason)); };

  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), uri_flags, &error);
  if (uri == nullptr) return failed(error->message);

  const ThreadContext context;
  g_autoptr(GProxyResolver) resolver = new_request_proxy_resolver(settings);
  // Outlives the session, whose connections use it.
  auto trust = RequestTrust::make();
  if (!trust) return failed(trust.error().message);
  g_autoptr(SoupSession) session = new_session(settings, resolver, trust->database());
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  TransferWatch watch(cancellable, {.overall = settings.timeout, .connect = settings.connect_timeout,
                                    .rate = settings.minimum_rate});
  MessageEvents events{.accept_invalid_certs = settings.accept_invalid_certs,
                       .accept_invalid_hostnames = settings.accept_invalid_hostnames,
                       .watch = &watch};

  // Names the reason a transfer broke off: a time limit, a refused certificate, or GIO's text.
  auto transport_failure = [&](const char* host) {
    std::string reason;
    if (auto verdict = watch.verdict())
      reason = *verdict;
    else if (events.refused_certificate != 0)
      reason = certificate_problem_text(events.refused_certificate, host != nullptr ? host : "");
    else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      reason = fmt::format("nothing received for {}", duration_text(settings.stall_timeout));
    else
      reason = error != nullptr ? error->message : "unknown error";
    if (auto proxy = proxy_for(resolver, url)) reason += fmt::format(" (through the proxy {})", *proxy);
    return failed(reason);
  };

  for (int redirects = 0;; ++redirects) {
    g_autoptr(SoupMessage) message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
    for (const Headers* list : {&settings.headers, &extra_headers})
      for (const auto& [name, value] : *list) soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    g_signal_connect(message, "accept-certificate", G_CALLBACK(on_accept_certificate), &events);
    g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), &events);
    events.refused_certificate = GTlsCertificateFlags{};

    const BodyStream stream(soup_session_send(session, message, cancellable, &error));
    if (stream.get() == nullptr) return transport_failure(g_uri_get_host(uri));
    watch.connected();

    ResponseHead head = response_head(message);
    const auto location = head.header("Location");
    if (is_followed_redirect(static_cast<unsigned>(head.status)) && location) {
      if (redirects == max_redirects) return failed(fmt::format("more than {} redirects", max_redirects));
      g_autoptr(GUri) next = g_uri_parse_relative(uri, std::string(*location).c_str(), uri_flags, &error);
      if (next == nullptr) return failed(fmt::format("redirected to an invalid address: {}", error->message));
      const std::string_view scheme = g_uri_get_scheme(next);
      g_autofree char* target = g_uri_to_string_partial(next, G_URI_HIDE_USERINFO);
      if (scheme != "http" && scheme != "https")
        return failed(fmt::format("redirected to {}, which is not an http or https address", target));
      if (scheme == "http" && std::string_view(g_uri_get_scheme(uri)) == "https" && !settings.insecure_transport)
        return failed(fmt::format("refused the redirect from https to the unencrypted address {}", target));
      g_uri_unref(uri);
      uri = static_cast<GUri*>(g_steal_pointer(&next));
      continue;
    }

    if (on_head && on_head(head) == Flow::stop) return HttpResult{std::move(head), true};
    switch (read_body(stream.get(), cancellable, watch, on_body, &error)) {
      case BodyEnd::complete: return HttpResult{std::move(head), false};
      case BodyEnd::stopped: return HttpResult{std::move(head), true};
      case BodyEnd::failed: break;
    }
    return transport_failure(g_uri_get_host(uri));
  }
}

}  // namespace quolta::update
