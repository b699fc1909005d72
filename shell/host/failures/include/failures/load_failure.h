// What the window shows when its page cannot be loaded, and how it tries again by itself:
// when the network comes back, and on a back-off timer while the window is open.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "failures/problem_page.h"
#include "page/page_site.h"
#include "shell/config.h"

namespace quolta::shell {

enum class LoadProblem {
  none,  // not a failure: the load was replaced, refused by policy or became a download
  offline,
  name_not_resolved,
  refused,
  timed_out,
  insecure,  // the TLS connection could not be trusted; never bypassed
  blocked_port,  // the engine never connects to this port (one kept for other services)
  unsupported_address,  // an address of a kind the engine cannot open
  other,
};

// The problem a failed top-frame load's error stands for.
LoadProblem classify_load_error(GQuark domain, int code);

// The wait before retry number `attempt` (0 for the first): 2 s, doubling, at most 60 s.
std::chrono::seconds retry_delay(int attempt);

// The page telling the user about `problem` with the page at `address`.
ProblemPage load_problem_page(LoadProblem problem, const std::string& address, const std::string& detail);

// The page for a page whose web process keeps crashing.
ProblemPage crash_problem_page(const std::string& address);

// Watches one web view's loads: a failed one shows the problem page, which is replaced by
// the wanted page as soon as a retry succeeds.
class LoadFailureRetry {
 public:
  LoadFailureRetry(WebKitWebView* view, const PermissionTable& permissions);
  ~LoadFailureRetry();
  LoadFailureRetry(const LoadFailureRetry&) = delete;
  LoadFailureRetry& operator=(const LoadFailureRetry&) = delete;

  // While the view shows the problem page, loads the wanted page again and answers true.
  bool retry_now();

 private:
  void show(const std::string& address, LoadProblem problem, const std::string& detail);
  void retry();
  void start_timer();
  void stop_timer();

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

  WebKitWebView* view_;
  const PermissionTable& permissions_;
  GNetworkMonitor* monitor_;
  guint timer_ = 0;
  std::string failed_address_;
  std::string started_address_;  // of the load last started
  LoadProblem problem_ = LoadProblem::none;
  int attempts_ = 0;             // failed loads of failed_address_ in a row
  bool page_requested_ = false;  // our page is on its way in
  bool page_shown_ = false;      // our page is what the view shows
};

// Shows the problem page for the site's failed loads and tries them again; it goes with
// the window.
void attach_load_failure(PageSite& site);

}  // namespace quolta::shell
