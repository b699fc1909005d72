#include "app/ui_dispatch.h"

#include <glib.h>

namespace quolta::shell {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

UiDispatch::UiDispatch() : ui_thread_(std::this_thread::get_id()) {}

common::Result<void> UiDispatch::post(std::function<void()> task) {
  if (!is_open()) return common::fail("failed to send message to the webview");
  if (on_ui_thread()) {
    task();
    return {};
  }
  // Sources of equal priority on one context are dispatched in the order they were
  // attached, which keeps messages first in, first out.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)),
                  destroy_task);
  return {};
}

}  // namespace quolta::shell
