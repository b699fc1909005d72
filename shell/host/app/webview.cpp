/*
 * Lets callers on other threads act on a web view through its host. Each operation becomes a
 * closure posted to the UI thread; the setters return once it is handed over, while url() waits
 * for the answer. Dispatch failures come back as runtime errors.
 */
#include "shell/webview.h"

#include <future>

#include "app/app_state.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

common::Error runtime_error(std::string_view text) {
  return {"runtime error: " + std::string(text)};
}

// Carries `task` to the UI thread with the host alive while it runs.
common::Result<void> post(const std::shared_ptr<WebviewHost>& host,
                          std::function<void(WebviewHost&)> task) {
  auto app = host->app();
  if (!app) return std::unexpected(runtime_error("failed to send message to the webview"));
  // The closure's copy of the host pointer keeps the host alive until the task has run or been
  // dropped.
  auto posted = app->dispatch.post([host, task = std::move(task)] { task(*host); });
  if (!posted) return std::unexpected(runtime_error(posted.error().message));
  return {};
}

}  // namespace

const std::string& Webview::label() const { return host_->label(); }
const std::string& Webview::window_label() const { return host_->window_label(); }

common::Result<void> Webview::set_cookie(Cookie cookie) const {
  return post(host_, [cookie = std::move(cookie)](WebviewHost& host) { host.set_cookie_now(cookie); });
}

common::Result<void> Webview::eval(std::string script) const {
  return post(host_, [script = std::move(script)](WebviewHost& host) { host.eval_now(script); });
}

common::Result<void> Webview::navigate(const common::Url& url) const {
  // The address is copied out as text, as the caller's Url may be gone when the message runs.
  return post(host_, [href = url.href()](WebviewHost& host) { host.navigate_now(href); });
}

common::Result<common::Url> Webview::url() const {
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  // Only the message holds the promise: if it is dropped unanswered, the wait ends.
  auto posted = post(host_, [answer = std::move(answer)](WebviewHost& host) {
    answer->set_value(host.uri_now());
  });
  if (!posted) return std::unexpected(posted.error());
  std::string uri;
  try {
    // Blocks until the UI thread answers. Called on that thread, the post has already run the
    // closure, so the value is ready.
    uri = future.get();
  } catch (const std::future_error&) {
    return std::unexpected(runtime_error("failed to receive message from webview"));
  }
  auto parsed = common::Url::parse(uri);
  if (!parsed) return common::fail("invalid url: " + parsed.error().message);
  return parsed;
}

}  // namespace quolta::shell
