/*
 * Builds a GTK window around one WebKit view and stands between the page, the engine and the
 * application. Creation prepares the data directory, makes the widgets, connects the handlers,
 * adds the scripts and loads the start page last, so the first document already meets all of it.
 * Each navigation then goes through `decide_policy`: new-window requests first, local addresses
 * next, plug-in hooks last. `load_changed` records the address a load started from and the one
 * that was committed, and messages, drops and refusals are judged by these. GTK owns the widgets,
 * so the host's raw pointers are cleared when the window is destroyed.
 */
#include "window/webview_host.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>

#include <libsoup/soup.h>

#include "app/app_state.h"
#include "acl.h"
#include "browsing/browser_handoff.h"
#include "common/diagnostic.h"
#include "common/i18n.h"
#include "context_menu.h"
#include "desktop/portal_theme.h"
#include "drag_drop.h"
#include "failures/local_scheme.h"
#include "failures/problem_page.h"
#include "js_ipc_transport.h"
#include "new_window.h"
#include "page/page_site.h"
#include "page_features.h"
#include "profile/web_data_dir.h"
#include "secondary_window.h"
#include "window/window_state.h"


namespace quolta::shell {
namespace {

using WeakHost = std::weak_ptr<WebviewHost>;

// Each signal connection gets its own heap copy, because `delete_weak` frees it together with that
// connection's closure. Sharing one between two connections would free it twice.
WeakHost* new_weak(const std::shared_ptr<WebviewHost>& host) { return new WeakHost(host); }
void delete_weak(gpointer data, GClosure*) { delete static_cast<WeakHost*>(data); }
// The result is a strong reference that keeps the host alive while a handler runs. It is null once
// the host is gone, so callers check it or pass the null on.
std::shared_ptr<WebviewHost> lock(gpointer data) { return static_cast<WeakHost*>(data)->lock(); }

void apply_engine_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_webaudio(settings, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A null agent selects WebKit's default user agent string.
  webkit_settings_set_user_agent(settings, nullptr);
  // With preedit off, text still being composed is not drawn inside the page; feedback is left to
  // the input method. A view may have no input method context, hence the test.
  if (WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view))
    webkit_input_method_context_set_enable_preedit(input, FALSE);
}

// The two null lists put no restriction on addresses, so the script runs in every document of the
// chosen frames, before the document's own scripts.
void add_user_script(WebKitUserContentManager* manager, const std::string& source, bool top_frame_only) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(),
      top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so the one from the constructor is dropped here.
  webkit_user_script_unref(script);
}

void set_window_icon(GtkWindow* window, const Icon& icon) {
  // The pixels must be tightly packed RGBA, four bytes each: a 32 by 32 icon needs exactly 4096
  // bytes. On a mismatch the window goes without this icon.
  if (icon.width <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  // The bytes are borrowed, not copied, and the pixbuf reads from them. The icon's buffer must
  // therefore stay alive and unchanged for as long as the pixbuf is in use.
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
}

GtkWindow* create_window(const WindowConfig& config, const Icon& icon) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  int hints = 0;
  // One hint flag covers both directions, so a side without a minimum needs a neutral value. A
  // minimum width of 400 alone becomes 400 by 0, which leaves the height free.
  if (config.min_width || config.min_height) {
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  // Here the neutral value is the largest int, since a zero would be read as a real limit.
  if (config.max_width || config.max_height) {
    geometry.max_width = config.max_width.value_or(G_MAXINT);
    geometry.max_height = config.max_height.value_or(G_MAXINT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_focus_on_map(window, config.focus);
  set_window_icon(window, icon);
  // Asked for before the window is shown, this takes effect when it appears. The default size set
  // above remains the one to return to on un-maximizing.
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  return window;
}

}  // namespace

// Signal handlers; they find their host through a weak pointer, so a handler that
// outlives it does nothing.
struct WebviewHostSignals {
  // Returning TRUE tells the engine that the decision has been settled here, so those paths must
  // use, ignore or hand on `decision`. FALSE leaves it to the engine's default, as for response
  // decisions.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      decide_new_window(lock(data), decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // When the offer is declined, the click goes on below as an ordinary navigation in this view.
    if (action && is_new_window_click(action) && offer_new_window(lock(data), action)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    if (!request) return FALSE;
    auto host = lock(data);
    const char* uri = webkit_uri_request_get_uri(request);
    // This comes before the plug-in hooks, so an address refused here is never shown to them. The
    // call also uses up the pass that `navigate_now` leaves for the client's own load.
    if (host && host->refuses_local_navigation(action, uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A hook that hands the address to the browser does so for the cause of this decision.
    const BrowserHandoff::Deciding deciding(browser_handoff_of(host ? host->window() : nullptr), handoff_cause(action));
    if (host && !host->navigation_allowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // window.open() and targets that name no frame: a window of the client, or nothing.
  static GtkWidget* create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
    return open_new_window(lock(data), opener, action);
  }

  // The engine itself stops a web page's redirect to the local origin; the window then
  // shows the client's problem page under the address that redirected.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer data) {
    // FALSE leaves the failure to the engine's usual handling. That includes a local page that
    // failed after a local start, which is no redirect from the web. TRUE keeps the engine's own
    // error page away.
    auto host = lock(data);
    if (!host || !uri || !is_local_page(uri) || host->started_uri_.empty() || is_local_page(host->started_uri_))
      return FALSE;
    common::diagnostic("quolta: refused a page's navigation to {}", uri);
    host->show_refused_local_page(host->started_uri_);
    return TRUE;
  }

  // Redirect events are not acted on, so after a redirect `started_uri_` still names the address
  // that redirected. The refusal page relies on that.
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto host = lock(data);
    // The first load of a view names no address yet: the one the client asked for stands.
    if (host && event == WEBKIT_LOAD_STARTED && !host->uri_now().empty()) host->started_uri_ = host->uri_now();
    if (host && event == WEBKIT_LOAD_COMMITTED) host->committed_uri_ = host->uri_now();
    if (!host || event != WEBKIT_LOAD_COMMITTED || !host->pending_scripts_) return;
    // The queue must be taken out and reset before the loop: while `pending_scripts_` is set,
    // `eval_now` only appends to it, and the scripts would be queued again instead of run. They
    // run in the order they were given.
    auto queued = std::move(*host->pending_scripts_);
    host->pending_scripts_.reset();
    for (const std::string& script : queued) host->eval_now(script);
  }

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto host = lock(data);
    auto app = host ? host->app() : nullptr;
    if (!app || !app->bridge) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    g_autofree char* text = jsc_value_to_string(value);
    // The windows this one's pages open share its scripts and message handler, and a
    // message does not say which window sent it: while one of them shows another document,
    // no message can be judged by its sender's document.
    if (!secondary_windows_show_only(host->window_, host->committed_uri_)) {
      common::diagnostic("page bridge: a message was dropped, as another window of the page could have sent it");
      return;
    }
    // Judged by the document that sent it: the view's address already names the target of
    // a load that has only started.
    app->bridge->handle_message(AppHandle(app), Webview(host), text ? text : "", host->committed_uri_);
  }

  static void window_destroyed(GtkWidget*, gpointer data) {
    auto host = lock(data);
    if (!host) return;
    // Cleared first, so that later calls such as `eval_now` or `navigate_now` find no view and
    // return instead of touching a destroyed widget.
    host->window_ = nullptr;
    host->view_ = nullptr;
    // Unregistering may release the last other reference to the host; the local `host` keeps it
    // alive until this handler returns.
    if (auto app = host->app()) app->unregister_webview(host->label());
  }
};

// The one error reported is a data directory that could not be prepared. It is returned before any
// widget exists, so there is nothing to tear down.
common::Result<std::shared_ptr<WebviewHost>> WebviewHost::create(const std::shared_ptr<AppState>& app,
                                                                  const WindowConfig& config) {
  std::shared_ptr<WebviewHost> host(new WebviewHost());
  host->app_ = app;
  host->label_ = config.label;

  // 1. The web data directory.
  std::optional<std::filesystem::path> data_dir;
  // Without a local data directory creation still goes on: the context is asked for with no
  // directory, and the window's size is not remembered.
  if (auto base = local_data_directory()) {
    data_dir = *base / app->config.identifier;
    if (auto prepared = prepare_web_data_directory(*data_dir); !prepared) return std::unexpected(prepared.error());
  }

  // 2. The web context; incognito windows keep nothing.
  WebKitWebContext* context = app->web_context(data_dir, config.incognito);

  // 3–4. Window, box and web view; the window opens with the size it last had.
  const auto state_directory = config.incognito ? std::nullopt : data_dir;
  const WindowConfig opened = remembered_window_config(config, state_directory);
  host->window_ = create_window(opened, app->config.icon);
  // The tracker starts from `opened`, not `config`. If the configuration says 1200 by 800 and the
  // file 1000 by 700, the window opens at the latter and counts as unchanged; starting from
  // `config` would cause a needless write. Connecting before the window is shown catches its first
  // size and state events.
  remember_window_state(host->window_, opened, state_directory);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(host->window_), box);
  host->state_directory_ = state_directory;

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // These properties can be set only while the view is constructed, so they cannot move to later
  // calls. The box takes over the new view's floating reference, which leaves `view_` a borrowed
  // pointer.
  host->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "website-policies",
                                             policies, "is-controlled-by-automation",
                                             webkit_web_context_is_automation_allowed(context), nullptr));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(host->view_), TRUE, TRUE, 0);
  // Must follow the assignments to `view_` and `state_directory_`, which it reads, and precede the
  // start page, whose navigation has to pass the policy handler.
  host->attach_page_handling(host->window_, GTK_BOX(box), host->view_);

  // 5. Signals, the page bridge's message handler and file drops.
  const auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    g_signal_connect_data(instance, signal, callback, new_weak(host), delete_weak, GConnectFlags{});
  };
  // The load signals are connected here for the host's own view, not in `attach_page_handling`, so
  // loads in other windows' views leave `started_uri_` and `committed_uri_` alone.
  connect(host->view_, "load-changed", G_CALLBACK(WebviewHostSignals::load_changed));
  connect(host->view_, "load-failed", G_CALLBACK(WebviewHostSignals::load_failed));
  connect(host->window_, "destroy", G_CALLBACK(WebviewHostSignals::window_destroyed));
  // Connected before the handler name is registered, so no message can arrive unheard. The
  // signal's detail and the registered name must be the same.
  connect(content, "script-message-received::ipc", G_CALLBACK(WebviewHostSignals::script_message));
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  if (config.drag_drop_enabled) {
    const WeakHost weak = host;
    // A local page that listens for them gets the client's drop events; every other page
    // gets the dropped files as its own drag events, as in a browser.
    const auto listening = [weak] {
      // Judged by the committed document, so a load that has merely started does not yet change
      // who receives a drop.
      auto host = weak.lock();
      auto app = host ? host->app() : nullptr;
      return app && app->bridge && is_local_page(host->committed_uri_) &&
             app->bridge->listens_to_any(Webview(host), drag_drop_events);
    };
    connect_drag_drop(host->view_, listening, [weak](std::string_view event, const nlohmann::json& payload) {
      auto host = weak.lock();
      auto app = host ? host->app() : nullptr;
      if (app && app->bridge) app->bridge->emit(Webview(host), event, payload);
    });
  }

  // 6. The transport script first, then the page bridge's and plug-ins' scripts.
  add_user_script(content, std::string(embedded::js_ipc_transport_text()),
                  true);
  // Scripts run in the order they are added, so these can count on the transport being there. The
  // bridge has to exist by now.
  for (const InitScript& script : app->bridge->init_scripts(config.label, config.label))
    add_user_script(content, script.source, script.top_frame_only);

  // 9. The start page.
  if (config.url != "about:blank") host->navigate_now(config.url);

  // 10. Show with the web view focused.
  follow_portal_color_scheme();
  // The box and the view start out hidden as well, so showing the window alone would leave it
  // empty. An invisible window still loads its page.
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(host->window_));
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(host->view_));
  return host;
}

// Serves the host's own view and views in other windows alike, and `own` tells them apart. The
// host must already be held by a shared pointer, since weak and shared pointers to it are made
// here.
void WebviewHost::attach_page_handling(GtkWindow* window, GtkBox* box, WebKitWebView* view) {
  auto app = app_.lock();
  if (!app) return;
  const bool own = view == view_;
  apply_engine_settings(view);
  PageSite& site = attach_page_site(window, box, view, state_directory_, own, app->config);
  attach_page_features(site);
  // The browser item of the context menu goes where a middle click on the link goes.
  attach_context_menu(view, [weak = WeakHost(weak_from_this())](const std::string& uri) {
    offer_new_window(weak.lock(), uri);
  });

  const auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(view, signal, callback, new_weak(shared_from_this()), delete_weak, GConnectFlags{});
  };
  connect("decide-policy", G_CALLBACK(WebviewHostSignals::decide_policy));
  connect("create", G_CALLBACK(WebviewHostSignals::create));
  // Passes the host's main window, not the `window` argument, so a view in another window is tied
  // to the main one here.
  count_presses_for_new_windows(window_, view);
}

// The answer is yes unless a hook objects: an address that does not parse, an application that is
// gone or a host not registered under its label skips the hooks. The first refusal ends the loop,
// so later plug-ins are not asked.
bool WebviewHost::navigation_allowed(const char* uri) {
  const auto target = common::Url::parse(uri ? uri : "");
  auto app = app_.lock();
  if (!target || !app || app->find_webview(label_) != shared_from_this()) return true;
  const Webview webview(shared_from_this());
  for (const Plugin& plugin : app->plugins) {
    if (plugin.navigation_hook && !plugin.navigation_hook(webview, *target)) return false;
  }
  return true;
}

WebviewHost::~WebviewHost() = default;

void WebviewHost::set_cookie_now(const Cookie& cookie) {
  if (!view_) return;
  std::string domain = cookie.domain.value_or("");
  // The emptiness test has to come first, as `front()` on an empty string is undefined. Just one
  // leading dot is removed.
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  // In libsoup -1 makes a session cookie, 0 one that has already expired, and 3600 one that lasts
  // an hour from now.
  const int max_age = cookie.max_age_seconds ? static_cast<int>(*cookie.max_age_seconds) : -1;
  g_autoptr(SoupCookie) soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                                cookie.path.value_or("").c_str(), max_age);
  if (cookie.expires) {
    // A point in time replaces the expiry derived from the maximum age, so it wins when both are
    // given. Any other kind of value leaves that expiry as it was. Fractions of a second are
    // dropped.
    if (const auto* at = std::get_if<std::chrono::system_clock::time_point>(&*cookie.expires)) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
      GDateTime* expiry = g_date_time_new_from_unix_utc(seconds);
      soup_cookie_set_expires(soup, expiry);
      g_date_time_unref(expiry);
    }
  }
  // Attributes the caller left unset keep libsoup's defaults.
  if (cookie.http_only) soup_cookie_set_http_only(soup, *cookie.http_only);
  if (cookie.secure) soup_cookie_set_secure(soup, *cookie.secure);
  if (cookie.same_site) {
    switch (*cookie.same_site) {
      case SameSite::strict: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT); break;
      case SameSite::lax: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX); break;
      case SameSite::none: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE); break;
    }
  }
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
  // The engine's failure goes nowhere: the caller's request has already returned.
  bool done = false;
  // The callback writes to `done` on this stack frame, so the function must not return before it
  // has run. The loop below waits by running the default main context, which means other handlers,
  // even the window's destruction, can run meanwhile; `view_` is not used after this point.
  webkit_cookie_manager_add_cookie(
      manager, soup, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        *static_cast<bool*>(data) = true;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

void WebviewHost::eval_now(const std::string& script) {
  // Until the first commit there is no document to run in, so scripts wait for `load_changed` to
  // hand them back.
  if (pending_scripts_) {
    pending_scripts_->push_back(script);
    return;
  }
  if (!view_) return;
  // The explicit length spares the engine from looking for a terminator. With no callback, the
  // script's result and any error it throws are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string WebviewHost::uri_now() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebviewHost::navigate_now(const std::string& url) {
  if (!view_) return;
  // Both are set before the load begins: the policy decision compares its target with
  // `client_load_`, and the view's first load start has no address from which to fill
  // `started_uri_`.
  client_load_ = url;
  started_uri_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

bool WebviewHost::refuses_local_navigation(WebKitNavigationAction* action, const std::string& target) {
  // The client's own load of the address it asked for, whatever is shown.
  if (client_load_ && *client_load_ == target) {
    // The pass is good for one navigation. If a page later heads for the same address, it is
    // judged like any other target.
    client_load_.reset();
    return false;
  }
  const bool redirect = webkit_navigation_action_is_redirect(action);
  if (!is_page_way_to_local_origin(target, committed_uri_, webkit_navigation_action_get_navigation_type(action),
                                   redirect))
    return false;
  common::diagnostic("quolta: refused a page's navigation to {}", target);
  // A redirect was on its way to being a document: the client's problem page takes its
  // place, never the engine's own page under a local address.
  if (redirect) show_refused_local_page(started_uri_);
  return true;
}

void WebviewHost::show_refused_local_page(const std::string& wanted) {
  struct Shown {
    std::weak_ptr<WebviewHost> host;
    std::string wanted;
  };
  // Deferred to the main loop, so the new load starts after the engine's policy or failure handler
  // has returned. Default priority keeps it from waiting behind ordinary idle work.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* shown = static_cast<Shown*>(data);
        auto host = shown->host.lock();
        auto app = host ? host->app() : nullptr;
        // The window may have closed in the meantime, which clears `view_` even if the host lives
        // on. A non-null `app` already implies a non-null `host`.
        if (!app || !host->view_) return G_SOURCE_REMOVE;
        // If even the starting address was local, a blank one stands in, so the problem page never
        // appears under a local address.
        ProblemPage page{.title = _("Can't open this page"),
                         .message = _("The page tried to open one of Quolta's own pages, which web pages may not do."),
                         .address = is_local_page(shown->wanted) ? "about:blank" : shown->wanted,
                         .offer_retry = false};
        show_problem_page(host->view_, page, app->config.permissions);
        return G_SOURCE_REMOVE;
      },
      new Shown{weak_from_this(), wanted}, [](gpointer data) { delete static_cast<Shown*>(data); });
}

}  // namespace quolta::shell
