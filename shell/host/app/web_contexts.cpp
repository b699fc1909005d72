// The application's web contexts: one per data directory, shared by every window keeping
// its data there, each set up once with what the application does for all its pages.
#include "app/app_state.h"
#include "automation.h"
#include "failures/local_scheme.h"
#include "profile/cookie_keeper.h"
#include "profile/permission_answers.h"

namespace quolta::shell {

WebKitWebContext* AppState::web_context(const std::optional<std::filesystem::path>& dir, bool incognito) {
  if (incognito) {
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    enable_web_sandbox_where_possible(context, web_sandbox.get());
    register_local_scheme(context, &config.embedded_pages);
    return context;
  }
  const std::string key = dir ? dir->string() : "";
  if (auto found = web_contexts.find(key); found != web_contexts.end()) return found->second;

  WebKitWebContext* context;
  if (dir) {
    const std::string path = dir->string();
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", path.c_str(), "base-cache-directory", path.c_str(), nullptr);
    // The cookie store first: it starts the network process, which then gets ready while
    // the context sets up the display (the first context's costliest part).
    keep_cookies(webkit_website_data_manager_get_cookie_manager(manager), *dir);
    context = webkit_web_context_new_with_website_data_manager(manager);
  } else {
    context = webkit_web_context_new();
  }
  enable_web_sandbox_where_possible(context, web_sandbox.get());
  configure_automation(context, *this);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  register_local_scheme(context, &config.embedded_pages);
  if (dir) remember_notification_answers(context, *dir);
  web_contexts.emplace(key, context);
  return context;
}

}  // namespace quolta::shell
