#include "update/http.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "curl_library.h"

namespace quolta::update {
namespace {

using common::fail;

constexpr long kMaxRedirects = 10;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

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

// A non-empty environment value, or nullptr.
const char* env_path(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct SlistDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// State shared with curl's callbacks during one transfer.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  std::exception_ptr exception;

  // Hands the head to the caller once; false when the transfer must end.
  bool deliver_head() {
    if (head_delivered) return !stopped;
    head_delivered = true;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    if (auto length = head.header("Content-Length")) head.content_length = parse_content_length(*length);
    if (*on_head && (*on_head)(head) == Flow::stop) stopped = true;
    return !stopped;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Every response (redirects, proxy CONNECT answers, 100 Continue) starts with a status
  // line; keep only the headers of the last one.
  if (line.starts_with("HTTP/")) {
    transfer.head.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    try {
      transfer.head.headers.emplace_back(std::string(trim_http_space(line.substr(0, colon))),
                                         std::string(trim_http_space(line.substr(colon + 1))));
    } catch (...) {
      transfer.exception = std::current_exception();
      return 0;
    }
  }
  return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    if (!transfer.deliver_head()) return 0;
    std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), size * count);
    if (*transfer.on_body && (*transfer.on_body)(piece) == Flow::stop) {
      transfer.stopped = true;
      return 0;
    }
  } catch (...) {
    transfer.exception = std::current_exception();
    return 0;
  }
  return size * count;
}

struct StatusPhrase {
  long code;
  std::string_view phrase;
};

constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view user_agent() { return "quolta-updater/" QUOLTA_VERSION; }

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const Header& h) { return equals_ignoring_case(h.first, name); });
}

std::string status_text(long status) {
  auto found = std::ranges::find(kStatusPhrases, status, &StatusPhrase::code);
  std::string_view phrase = found != std::end(kStatusPhrases) ? found->phrase : "<unknown status code>";
  return fmt::format("{} {}", status, phrase);
}

common::Result<HttpResult> http_get(const std::string& url, const Headers& extra_headers,
                                    const RequestSettings& settings, const HeadHandler& on_head,
                                    const BodyHandler& on_body) {
  auto library = curl_library();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& api = **library;
  std::unique_ptr<CURL, EasyDeleter> handle(api.easy_init(), EasyDeleter{&api});
  if (!handle) return fail("could not set up the HTTP client");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> header_list(nullptr, SlistDeleter{&api});
  for (const Headers* list : {&settings.headers, &extra_headers}) {
    for (const auto& [name, value] : *list) {
      if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return fail(fmt::format("invalid HTTP header `{}`", name));
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* grown = api.slist_append(header_list.get(), line.c_str());
      if (grown == nullptr) return fail("could not set up the HTTP client");
      (void)header_list.release();
      header_list.reset(grown);
    }
  }

  Transfer transfer;
  transfer.curl = &api;
  transfer.handle = curl;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE];
  error_buffer[0] = '\0';

  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && api.easy_setopt(curl, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_USERAGENT, user_agent().data());
  set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(settings.connect_timeout).count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  if (settings.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
  if (const char* file = env_path("SSL_CERT_FILE")) set(CURLOPT_CAINFO, file);
  if (const char* dir = env_path("SSL_CERT_DIR")) set(CURLOPT_CAPATH, dir);
  set(CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L);
  if (settings.no_proxy) {
    set(CURLOPT_PROXY, "");  // an empty proxy switches off the proxy variables as well
  } else if (settings.proxy) {
    set(CURLOPT_PROXY, settings.proxy->c_str());
    set(CURLOPT_NOPROXY, "");  // every request through it, whatever NO_PROXY says
  }
  if (!ok) return fail("could not set up the HTTP client");

  CURLcode code = api.easy_perform(curl);
  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (transfer.stopped) return HttpResult{std::move(transfer.head), true};
  if (code != CURLE_OK) {
    std::string_view message = error_buffer[0] != '\0' ? std::string_view(error_buffer) : api.easy_strerror(code);
    return fail(fmt::format("request to {} failed: {}", without_credentials(url), trim_http_space(message)));
  }
  // An empty body never reached the write callback.
  transfer.deliver_head();
  return HttpResult{std::move(transfer.head), transfer.stopped};
}

}  // namespace quolta::update
