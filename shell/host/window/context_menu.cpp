/*
 * Rewrites the engine's context menu just before it is shown: entries that would open a new window
 * are taken out, and a web link gets an entry that passes its address to a callback. The signal
 * handler owns the callback, and each inserted entry carries its own copy of it together with the
 * address.
 */
#include "context_menu.h"

#include <optional>
#include <string_view>

#include <glib.h>

#include "common/i18n.h"

namespace quolta::shell {
namespace {

constexpr const char* open_in_browser_label = N_("Open Link in Browser");

bool opens_in_new_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return true;
    default: return false;
  }
}

// Only web addresses go to the browser; a script or mail link has no place there.
bool is_web_address(const char* uri) {
  g_autofree gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

// Both members are copies, because the entry may be picked after the hit test result that supplied
// the address has gone.
struct Pick {
  OpenInBrowser open;
  std::string uri;
};

WebKitContextMenuItem* open_in_browser_item(const OpenInBrowser& open, const char* uri) {
  GSimpleAction* action = g_simple_action_new("open-link-in-browser", nullptr);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        const auto* pick = static_cast<Pick*>(data);
        pick->open(pick->uri);
      }),
      new Pick{open, uri}, [](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags{});
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), _(open_in_browser_label), nullptr);
  // The menu item holds its own reference to the action, so the one from creation is given up
  // here.
  g_object_unref(action);
  return item;
}

gboolean edit_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
  const auto& open = *static_cast<OpenInBrowser*>(data);
  // Where the browser item goes: in place of "Open Link in New Window", else after "Open Link".
  std::optional<guint> link_slot;
  guint position = 0;
  // The loop removes items from the menu, so it walks a copy of the list and not the one being
  // changed.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (opens_in_new_window(action)) {
      if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) link_slot = position;
      webkit_context_menu_remove(menu, item);
      continue;
    }
    // Counts the items that stay, so it is an index into the menu after the removals. For "Open
    // Link", "Open Link in New Window", "Copy", the first makes it 1, the second is removed and
    // sets the slot to 1, and the browser entry lands between the other two.
    ++position;
    if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK && !link_slot) link_slot = position;
  }
  g_list_free(items);

  const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  // An empty callback means no entry is offered; with no slot found, the entry goes to the top.
  if (open && is_web_address(link))
    webkit_context_menu_insert(menu, open_in_browser_item(open, link), static_cast<gint>(link_slot.value_or(0)));
  // FALSE lets the engine go on and show the edited menu; TRUE would suppress it.
  return FALSE;
}

}  // namespace

// The callback moves to the heap and is deleted with the signal connection, at the latest when the
// view is finalized.
void attach_context_menu(WebKitWebView* view, OpenInBrowser open_in_browser) {
  g_signal_connect_data(view, "context-menu", G_CALLBACK(edit_menu), new OpenInBrowser(std::move(open_in_browser)),
                        [](gpointer data, GClosure*) { delete static_cast<OpenInBrowser*>(data); }, GConnectFlags{});
}

}  // namespace quolta::shell
