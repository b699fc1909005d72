#include "drag_drop.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic.h"

namespace quolta::shell {
namespace {

constexpr const char* uri_list = "text/uri-list";

// The engine gives a page the names of dropped files but not the files, so the shell
// reads them and hands them to the page itself: DOM drag events carrying File objects,
// dispatched from a script world of the shell's own, so no script of the page can change
// how they are made. At most this much is read for one drop.
constexpr std::uint64_t most_dropped_bytes = 256ull * 1024 * 1024;
constexpr const char* drop_world = "quolta-drop";

constexpr const char* page_event_script = R"((function (type, x, y, files) {
  var data = new DataTransfer();
  files.forEach(function (f) {
    var text = atob(f.data), bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    data.items.add(new File([bytes], f.name, {type: f.type, lastModified: f.modified}));
  });
  data.dropEffect = 'copy';
  var target = document.elementFromPoint(x, y) || document.body || document.documentElement;
  if (target) target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, composed: true,
      clientX: x, clientY: y, screenX: x, screenY: y, dataTransfer: data}));
}))";

// The files as the page gets them: contents only for the drop itself (a page sees no
// contents before it, as in a browser), and never more than most_dropped_bytes.
nlohmann::json page_files(const std::vector<std::string>& paths, bool with_contents) {
  nlohmann::json files = nlohmann::json::array();
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GFileInfo) info = g_file_query_info(
        file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE
              "," G_FILE_ATTRIBUTE_TIME_MODIFIED, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (!info || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) continue;  // folders stay out
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    g_autofree gchar* mime = g_content_type_get_mime_type(g_file_info_get_content_type(info));
    std::string data;
    if (with_contents) {
      total += static_cast<std::uint64_t>(g_file_info_get_size(info));
      gchar* bytes = nullptr;
      gsize length = 0;
      g_autoptr(GError) error = nullptr;
      if (total > most_dropped_bytes) {
        common::diagnostic("drop: {} left out: the dropped files are larger than {} bytes", path, most_dropped_bytes);
        continue;
      }
      if (!g_file_get_contents(path.c_str(), &bytes, &length, &error)) {
        common::diagnostic("drop: {} left out: {}", path, error->message);
        continue;
      }
      g_autofree gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes), length);
      g_free(bytes);
      data = encoded;
    }
    const auto modified = g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED);
    files.push_back({{"name", name}, {"type", mime ? mime : ""}, {"modified", modified * 1000}, {"data", data}});
  }
  return files;
}

// One web view's file drag, from its first motion to its drop or leave.
struct DropState {
  WantsDropEvents wanted;
  EmitEvent emit;
  GtkWidget* view = nullptr;
  bool active = false;      // a URI-list drag we took is over the view
  bool to_bridge = false;   // reported as the shell's events; else as the page's own
  bool have_paths = false;  // its data has arrived
  bool declined = false;    // its data named no file: the page handles it after all
  bool dropping = false;    // dropped before its data arrived
  std::vector<std::string> paths;
  int x = 0, y = 0;         // last position, in the view's physical pixels
  int logical_x = 0, logical_y = 0;
  guint leave_source = 0;

  ~DropState() {
    if (leave_source) g_source_remove(leave_source);
  }

  void send(std::string_view event) const {
    if (to_bridge) {
      emit(event, {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
      return;
    }
    const bool drop = event == "quolta://drag-drop";
    const char* type = drop                              ? "drop"
                       : event == "quolta://drag-enter" ? "dragenter"
                       : event == "quolta://drag-over"  ? "dragover"
                                                        : "dragleave";
    // The page's own coordinates: CSS pixels of its zoomed layout.
    const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
    const std::string script = std::string(page_event_script) + "(" + nlohmann::json(type).dump() + ", " +
                               std::to_string(logical_x / zoom) + ", " + std::to_string(logical_y / zoom) + ", " +
                               page_files(paths, drop).dump() + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                        drop_world, nullptr, nullptr, nullptr, nullptr);
  }

  void at(int widget_x, int widget_y) {
    const int scale = gtk_widget_get_scale_factor(view);
    logical_x = widget_x;
    logical_y = widget_y;
    x = widget_x * scale;
    y = widget_y * scale;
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
    state->to_bridge = state->wanted();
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

void connect_drag_drop(WebKitWebView* view, WantsDropEvents wanted, EmitEvent emit) {
  auto* state = new DropState;
  state->wanted = std::move(wanted);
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
