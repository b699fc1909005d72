// File drops on a real WebKitGTK web view: a drag of a URI list from another window,
// driven with the X pointer through xdotool, is reported as the shell's drag events and
// never reaches the page's own drop handling when the page listens for those events; a
// page that does not gets them as its own drag events, with the files' contents; a drag
// of web links alone stays the page's.
#include "drag_drop.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui_support.h"

namespace quolta::shell {
namespace {

using nlohmann::json;
using quolta::testing::iterate_until;
using quolta::testing::run_in_page;

struct Emitted {
  std::string event;
  json payload;
};

// The middle of `widget` on the screen.
std::pair<int, int> screen_centre(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                   gtk_widget_get_allocated_height(widget) / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y};
}

int run_while_looping(const std::string& command) {
  auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  EXPECT_TRUE(iterate_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return done.get();
}

// Offers the URIs the test chose: `offered` points at a null-terminated array.
void offer_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer offered) {
  gtk_selection_data_set_uris(data, *static_cast<gchar***>(offered));
}

const gchar* file_and_link[] = {"file:///tmp/a%20b.txt", "https://example.com/x", nullptr};
const gchar* links_only[] = {"https://example.com/x", nullptr};

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quolta::testing::init_gui()) << "no display: run under xvfb-run";
    // A window offering a URI list to drag: a local file and a web address.
    source_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(source_window_), 20, 20);
    gtk_window_set_default_size(GTK_WINDOW(source_window_), 200, 200);
    source_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(source_window_), source_);
    GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(source_, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(source_, "drag-data-get", G_CALLBACK(offer_uris), &offered_);

    // The web view, with a page that records the drag events it receives itself.
    view_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(view_window_), 400, 20);
    gtk_window_set_default_size(GTK_WINDOW(view_window_), 400, 300);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(view_window_), GTK_WIDGET(view_));
    connect_drag_drop(view_, [this] { return page_listens_; }, [this](std::string_view event, const json& payload) {
      emitted_.push_back({std::string(event), payload});
    });
    bool loaded = false;
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view_,
                              "<html><body style='height:100vh'><script>window.seen = [];"
                              "for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])"
                              "  document.addEventListener(type, e => { e.preventDefault(); window.seen.push(type); });"
                              "document.addEventListener('drop', e => {"
                              "  window.files = Array.from(e.dataTransfer.files, f => f.name); window.types = Array.from(e.dataTransfer.types);"
                              "  if (e.dataTransfer.files.length) e.dataTransfer.files[0].text().then(t => window.text = t);"
                              "});"
                              "</script></body></html>",
                              "http://127.0.0.1/");
    gtk_widget_show_all(source_window_);
    gtk_widget_show_all(view_window_);
    ASSERT_TRUE(iterate_until([&] {
      return loaded && gtk_widget_get_mapped(source_window_) && gtk_widget_get_mapped(view_window_);
    }));
    g_signal_handlers_disconnect_by_data(view_, &loaded);
  }

  void TearDown() override {
    gtk_widget_destroy(source_window_);
    gtk_widget_destroy(view_window_);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : emitted_) {
      if (names.empty() || names.back() != e.event) names.push_back(e.event);
    }
    return names;
  }

  // Drags `offered` from the source and lets go over the web view.
  void drag_onto_view(const gchar** offered) {
    offered_ = const_cast<gchar**>(offered);
    auto [sx, sy] = screen_centre(source_);
    auto [vx, vy] = screen_centre(GTK_WIDGET(view_));
    // Press on the source, pass the drag threshold, move over the web view in a few steps
    // (the engine answers each motion asynchronously) and let go there.
    std::string command = fmt::format("xdotool mousemove --sync {} {} mousedown 1 mousemove --sync {} {} sleep 0.2",
                                      sx, sy, sx + 20, sy + 20);
    for (int step = 0; step <= 12; step += 2) command += fmt::format(" mousemove --sync {} {} sleep 0.15", vx + step, vy + step);
    ASSERT_EQ(run_while_looping(command + " sleep 0.3 mouseup 1"), 0);
  }

  gchar** offered_ = const_cast<gchar**>(file_and_link);
  bool page_listens_ = true;
  GtkWidget* source_window_ = nullptr;
  GtkWidget* source_ = nullptr;
  GtkWidget* view_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<Emitted> emitted_;
};

TEST_F(DragDropTest, DroppedFilesAreReportedAndKeptFromThePage) {
  drag_onto_view(file_and_link);
  ASSERT_TRUE(iterate_until([&] { return !emitted_.empty() && emitted_.back().event == "quolta://drag-drop"; }))
      << "no drop was reported";

  const auto names = event_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "quolta://drag-enter");
  EXPECT_EQ(names.back(), "quolta://drag-drop");
  for (const auto& e : emitted_) {
    EXPECT_NE(e.event, "quolta://drag-leave");
    EXPECT_EQ(e.payload.at("paths"), json({"/tmp/a b.txt"})) << e.event;
  }
  const json& position = emitted_.back().payload.at("position");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  EXPECT_EQ(position, json({{"x", (gtk_widget_get_allocated_width(GTK_WIDGET(view_)) / 2 + 12) * scale},
                            {"y", (gtk_widget_get_allocated_height(GTK_WIDGET(view_)) / 2 + 12) * scale}}));
  EXPECT_EQ(run_in_page(view_, "return window.seen;"), json::array());
}

// A page that does not listen for the shell's events gets the drop itself, files and all.
TEST_F(DragDropTest, FilesReachAPageThatDoesNotListen) {
  const std::string path = std::string(g_get_tmp_dir()) + "/quolta drop " + std::to_string(getpid()) + ".txt";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "dropped text", -1, nullptr));
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  const gchar* file_only[] = {uri, nullptr};
  page_listens_ = false;
  drag_onto_view(file_only);
  const bool read = iterate_until([&] { return run_in_page(view_, "return window.text || null;") == "dropped text"; });
  g_unlink(path.c_str());
  ASSERT_TRUE(read) << "the page never read the file; it saw " << run_in_page(view_, "return window.seen;")
                    << " files " << run_in_page(view_, "return window.files || null;") << " types "
                    << run_in_page(view_, "return window.types || null;");
  g_autofree gchar* name = g_path_get_basename(path.c_str());
  EXPECT_EQ(run_in_page(view_, "return window.files;"), json::array({name}));
  EXPECT_EQ(run_in_page(view_, "return [window.seen[0], window.seen[window.seen.length - 1]];"),
            json::array({"dragenter", "drop"}));
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(DragDropTest, LinksWithoutFilesAreLeftToThePage) {
  drag_onto_view(links_only);
  ASSERT_TRUE(iterate_until([&] { return run_in_page(view_, "return window.seen.includes('dragover');") == true; }))
      << "the page never saw the drag";
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(DragDropTest, ADragThatLeavesIsReportedAsLeaving) {
  auto [sx, sy] = screen_centre(source_);
  auto [vx, vy] = screen_centre(GTK_WIDGET(view_));
  // Over the web view and back to the source window, where the drag ends.
  ASSERT_EQ(run_while_looping(fmt::format(
                "xdotool mousemove --sync {} {} mousedown 1 mousemove --sync {} {} sleep 0.2 "
                "mousemove --sync {} {} sleep 0.2 mousemove --sync {} {} sleep 0.2 mousemove --sync {} {} "
                "sleep 0.2 mouseup 1",
                sx, sy, sx + 20, sy + 20, vx, vy, vx + 10, vy + 10, sx, sy)),
            0);
  ASSERT_TRUE(iterate_until([&] { return !emitted_.empty() && emitted_.back().event == "quolta://drag-leave"; }))
      << "no leave was reported";
  const auto names = event_names();
  EXPECT_EQ(names.front(), "quolta://drag-enter");
  for (const auto& e : emitted_) EXPECT_NE(e.event, "quolta://drag-drop");
  EXPECT_EQ(run_in_page(view_, "return window.seen;"), json::array());
}

}  // namespace
}  // namespace quolta::shell
