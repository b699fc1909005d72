/*
 * Turns a failed page load into a problem page and, where trying again can help, keeps loading the
 * wanted address until it succeeds. The failure handlers sort the error and call show(), which
 * records the address and puts the problem page in. on_load_changed() then tells by
 * page_requested_ whether a load is that page or another one, and starts the retry timer only when
 * the problem page commits. Timer, network change and reload all go through retry(), whose load
 * comes back through the same handlers.
 */
#include "failures/load_failure.h"
#include "common/i18n.h"

#include <algorithm>

namespace quolta::shell {
namespace {

constexpr auto first_retry = std::chrono::seconds(2);
constexpr auto longest_retry = std::chrono::seconds(60);

std::string host_of(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  return host.empty() ? address : host;
}

// Loading the same address again cannot help these.
bool retried_by_itself(LoadProblem problem) {
  // load_problem_page() promises a retry for the problems accepted here, so a change to this list
  // needs the same change in its texts.
  return problem != LoadProblem::insecure && problem != LoadProblem::blocked_port &&
         problem != LoadProblem::unsupported_address;
}

std::string port_of(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  const int port = uri ? g_uri_get_port(uri) : -1;
  if (uri) g_uri_unref(uri);
  return port > 0 ? std::to_string(port) : "";
}

std::string scheme_of(const std::string& address) {
  g_autofree gchar* scheme = g_uri_parse_scheme(address.c_str());
  return scheme ? scheme : address;
}

// Only pages fetched over the network get the problem page; the failures of the client's
// own schemes (a missing embedded page) are not the network's and keep the engine's page.
bool fetched_over_network(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

}  // namespace

// Codes are numbered per domain, so the domain is compared first. The answer none makes
// on_load_failed() show no page of ours; an unknown domain counts as other, which is retried.
LoadProblem classify_load_error(GQuark domain, int code) {
  if (domain == WEBKIT_NETWORK_ERROR) {
    return code == WEBKIT_NETWORK_ERROR_CANCELLED ? LoadProblem::none : LoadProblem::other;
  }
  if (domain == WEBKIT_POLICY_ERROR) {
    // Refused by the navigation hook, handed to the download manager, or a type of content
    // not for a web view to show; a port or a kind of address the engine will not open is
    // the address's own fault.
    if (code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) return LoadProblem::blocked_port;
    if (code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return LoadProblem::unsupported_address;
    return LoadProblem::none;
  }
  if (domain == WEBKIT_PLUGIN_ERROR) {
    return code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD ? LoadProblem::none : LoadProblem::other;
  }
  if (domain == WEBKIT_DOWNLOAD_ERROR) return LoadProblem::none;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED: return LoadProblem::none;
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadProblem::refused;
      case G_IO_ERROR_TIMED_OUT: return LoadProblem::timed_out;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NOT_CONNECTED: return LoadProblem::offline;
      default: return LoadProblem::other;
    }
  }
  if (domain == G_RESOLVER_ERROR) {
    return code == G_RESOLVER_ERROR_INTERNAL ? LoadProblem::other : LoadProblem::name_not_resolved;
  }
  if (domain == G_TLS_ERROR) return LoadProblem::insecure;
  return LoadProblem::other;
}

std::chrono::seconds retry_delay(int attempt) {
  auto delay = first_retry;
  // The waits run 2, 4, 8, 16 and 32 s; attempt 5 reaches 64, which min() cuts to 60. The loop
  // stops once the limit is passed, so a large attempt cannot overflow the delay.
  for (int i = 0; i < attempt && delay < longest_retry; ++i) delay *= 2;
  return std::min(delay, longest_retry);
}

ProblemPage load_problem_page(LoadProblem problem, const std::string& address, const std::string& detail) {
  const std::string host = host_of(address);
  // Starts with a space because it is appended to a finished sentence, and is added only for
  // problems that retried_by_itself() accepts.
  const std::string again = std::string(" ") + _("Quolta will try again by itself.");
  ProblemPage page{.address = address, .detail = detail};
  switch (problem) {
    case LoadProblem::offline:
      page.title = _("You're offline");
      page.message = common::translated("This computer is not connected to a network, so {} cannot be reached.", host) +
                     " " + _("Quolta will try again as soon as the connection is back.");
      break;
    case LoadProblem::name_not_resolved:
      page.title = common::translated("Can't find {}", host);
      page.message = _("The address could not be looked up. Check your internet connection.") + again;
      break;
    case LoadProblem::refused:
      page.title = common::translated("Can't connect to {}", host);
      page.message = _("The server refused the connection. The service may be down for a moment.") + again;
      break;
    case LoadProblem::timed_out:
      page.title = common::translated("{} is not answering", host);
      page.message = _("The server took too long to respond.") + again;
      break;
    case LoadProblem::insecure:
      page.title = _("This connection is not secure");
      page.message = common::translated("Quolta could not confirm that it is talking to the real {}"
                     ", so it stopped before sending anything. This happens when something on the"
                     " network intercepts the connection or when the server's certificate is wrong,"
                     " and it cannot be bypassed.", host);
      break;
    case LoadProblem::blocked_port:
      page.title = _("Can't open this page");
      page.message = common::translated("The address uses port {}, which is kept for other services, so Quolta "
                                        "does not connect to it.", port_of(address));
      break;
    case LoadProblem::unsupported_address:
      page.title = _("Can't open this page");
      page.message = common::translated("Quolta cannot open addresses that begin with \"{}:\".", scheme_of(address));
      break;
    case LoadProblem::none:
    case LoadProblem::other:
      page.title = _("Can't open this page");
      page.message = _("Something went wrong while loading the page.") + again;
      break;
  }
  return page;
}

ProblemPage crash_problem_page(const std::string& address) {
  // offer_retry keeps its default of true: that link is what crash recovery waits for to start a
  // new count.
  return {.title = _("This page keeps crashing"),
          .message = _("The page stopped working several times in a row."),
          .address = address};
}

// Holds references to the view and the monitor, so that both still exist when the destructor
// disconnects from them. The permissions are not copied and must outlive this object.
LoadFailureRetry::LoadFailureRetry(WebKitWebView* view, const PermissionTable& permissions)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      permissions_(permissions),
      monitor_(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()))) {
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

LoadFailureRetry::~LoadFailureRetry() {
  // The timer and the signal handlers carry this object as a bare pointer, so all of them are cut
  // off before it goes.
  stop_timer();
  g_signal_handlers_disconnect_by_data(monitor_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(monitor_);
  g_object_unref(view_);
}

void LoadFailureRetry::show(const std::string& address, LoadProblem problem, const std::string& detail) {
  stop_timer();
  // Counts failures of one address in a row: the first gives 0 and a 2 s wait, the next 1 and 4 s.
  // The comparison has to come before failed_address_ is overwritten.
  attempts_ = address == failed_address_ ? attempts_ + 1 : 0;
  failed_address_ = address;
  problem_ = problem;
  // Set before the page is loaded, so that its own start and commit are not taken for those of
  // another load.
  page_requested_ = true;
  show_problem_page(view_, load_problem_page(problem, address, detail), permissions_);
}

void LoadFailureRetry::start_timer() {
  stop_timer();
  if (!retried_by_itself(problem_)) return;
  const auto delay = retry_delay(attempts_);
  timer_ = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer self) -> gboolean {
        auto* retry = static_cast<LoadFailureRetry*>(self);
        // The source ends with this call, so its id is forgotten first; otherwise stop_timer()
        // would later try to remove an id that is no longer in use.
        retry->timer_ = 0;
        retry->retry();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void LoadFailureRetry::retry() {
  // Without the problem page in view there is nothing to replace, and a load here would take away
  // what the user is looking at.
  if (!page_shown_ || failed_address_.empty()) return;
  webkit_web_view_load_uri(view_, failed_address_.c_str());
}

// Unlike the timer and the network change, this also tries again after problems that are not
// retried by themselves, since the user asked for it.
bool LoadFailureRetry::retry_now() {
  if (!page_shown_ || failed_address_.empty()) return false;
  stop_timer();
  retry();
  return true;
}

void LoadFailureRetry::stop_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean LoadFailureRetry::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                          gpointer data) {
  auto* self = static_cast<LoadFailureRetry*>(data);
  const LoadProblem problem = error ? classify_load_error(error->domain, error->code) : LoadProblem::other;
  if (problem == LoadProblem::none) {
    // Our own page, replaced before it was shown, is no longer on its way.
    self->page_requested_ = false;
    return FALSE;
  }
  if (!fetched_over_network(uri) && problem != LoadProblem::unsupported_address) return FALSE;
  self->show(uri, problem, error ? error->message : "");
  return TRUE;
}

gboolean LoadFailureRetry::on_tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*,
                                         GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<LoadFailureRetry*>(data);
  if (!fetched_over_network(uri)) return FALSE;
  self->show(uri, LoadProblem::insecure, "");
  // TRUE also keeps the view from emitting "load-failed" for the same load, which would reach
  // show() a second time and raise attempts_.
  return TRUE;
}

void LoadFailureRetry::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<LoadFailureRetry*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // Kept because the view's address is already about:blank when the commit below has to know which
  // page was wanted.
  if (event == WEBKIT_LOAD_STARTED) self->started_address_ = uri ? uri : "";
  // A web address on a port the engine will not use fails without an error: the engine
  // commits an empty document in its place.
  if (event == WEBKIT_LOAD_COMMITTED && !self->page_requested_ && g_strcmp0(uri, "about:blank") == 0 &&
      fetched_over_network(self->started_address_.c_str())) {
    self->show(self->started_address_, LoadProblem::blocked_port, "");
    // The commit handling below would take the blank document for a loaded page and clear the
    // failure just recorded.
    return;
  }
  if (event == WEBKIT_LOAD_STARTED && !self->page_requested_) {
    // Another load (a retry, the user's own): its outcome decides what comes next.
    self->stop_timer();
    self->page_shown_ = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->page_shown_ = self->page_requested_;
    // The wait counts from when the problem page is shown: a web process slow to show it
    // (a loaded machine) must not let the retry come while there is nothing to replace.
    if (self->page_shown_) self->start_timer();
    if (!self->page_requested_) {
      // A page loaded: the failure is over.
      self->failed_address_.clear();
      self->attempts_ = 0;
    }
    // The commit uses up the request, so the next load to start counts as another one.
    self->page_requested_ = false;
  }
}

void LoadFailureRetry::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<LoadFailureRetry*>(data);
  // Once the retry has started, page_shown_ is false and further signals do nothing. attempts_ is
  // left as it is, so if the retry fails the wait goes on growing.
  if (available && self->page_shown_ && retried_by_itself(self->problem_)) {
    self->stop_timer();
    self->retry();
  }
}

void attach_load_failure(PageSite& site) {
  // The "destroy" handler below owns this object and is the one place that deletes it.
  auto* retry = new LoadFailureRetry(site.view(), site.config().permissions);
  // On the problem page a reload means: the wanted page, now.
  site.take_reloads([retry] { return retry->retry_now(); });
  g_signal_connect(site.window(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { delete static_cast<LoadFailureRetry*>(data); }), retry);
}

}  // namespace quolta::shell
