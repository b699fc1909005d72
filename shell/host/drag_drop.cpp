#include "drag_drop.h"

#include <string>
#include <utility>
#include <vector>

namespace quolta::shell {
namespace {

constexpr const char* uri_list = "text/uri-list";

// One web view's file drag, from its first motion to its drop or leave.
struct DropState {
  EmitEvent emit;
  GtkWidget* view = nullptr;
  bool active = false;      // a URI-list drag we took is over the view
  bool have_paths = false;  // its data has arrived
  bool declined = false;    // its data named no file: the page handles it after all
  bool dropping = false;    // dropped before its data arrived
  std::vector<std::string> paths;
  int x = 0, y = 0;         // last position, in the view's physical pixels
  guint leave_source = 0;

  ~DropState() {
    if (leave_source) g_source_remove(leave_source);
  }

  void send(std::string_view event) const {
    emit(event, {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  }

  void at(int logical_x, int logical_y) {
    const int scale = gtk_widget_get_scale_factor(view);
    x = logical_x * scale;
    y = logical_y * scale;
  }

  void reset() {
    active = have_paths = dropping = declined = false;
    paths.clear();
  }
};

// Drags that carry a list of URIs from outside the page are ours until their data shows
// whether they name files; the page's own drags (text, links, images dragged within it)
// stay with the engine.
bool takes(GdkDragContext* context) {
  GtkWidget* source = gtk_drag_get_source_widget(context);
  if (source && WEBKIT_IS_WEB_VIEW(source)) return false;
  const GdkAtom wanted = gdk_atom_intern_static_string(uri_list);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  }
  return false;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) paths.emplace_back(path);
  }
  return paths;
}

void finish_drop(DropState* state, GdkDragContext* context, guint time) {
  state->send("quolta://drag-drop");
  gtk_drag_finish(context, TRUE, FALSE, time);
  state->reset();
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (state->declined || (!state->active && !takes(context))) return FALSE;
  if (state->leave_source) {  // left and came back within the same drag
    g_source_remove(state->leave_source);
    state->leave_source = 0;
  }
  state->at(x, y);
  if (!state->active) {
    state->active = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list), time);
  } else if (state->have_paths) {
    state->send("quolta://drag-over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                      guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active || state->declined) return;  // the engine's own request
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (state->have_paths) return;
  state->paths = paths_of(selection);
  if (state->paths.empty()) {
    // Only web addresses (a link dragged from a browser): the page may take those itself,
    // from the next motion on. A drop that already happened cannot be handed back.
    if (state->dropping) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      state->reset();
    } else {
      state->declined = true;
    }
    return;
  }
  state->have_paths = true;
  state->send("quolta://drag-enter");
  if (state->dropping) finish_drop(state, context, time);
}

// GTK sends "drag-leave" before "drag-drop" too, so the leave is only reported when no
// drop follows it in the same round of the main loop.
gboolean report_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->leave_source = 0;
  if (state->active && !state->dropping) {
    if (state->have_paths) state->send("quolta://drag-leave");
    state->reset();
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (state->declined) {
    state->reset();
    return;
  }
  if (!state->active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!state->leave_source) state->leave_source = g_idle_add(report_leave, state);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (state->declined || !state->active) return FALSE;
  if (state->leave_source) {
    g_source_remove(state->leave_source);
    state->leave_source = 0;
  }
  state->at(x, y);
  state->dropping = true;
  if (state->have_paths) finish_drop(state, context, time);
  return TRUE;  // the data is still on its way: on_data_received finishes the drop
}

}  // namespace

void connect_drag_drop(WebKitWebView* view, EmitEvent emit) {
  auto* state = new DropState;
  state->emit = std::move(emit);
  state->view = GTK_WIDGET(view);
  g_object_set_data_full(G_OBJECT(view), "quolta-drop-state", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace quolta::shell
