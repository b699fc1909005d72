// Small notices along the bottom of the window (GTK info bars), each with its own buttons,
// a close button and, for work under way, a progress bar. A screen reader hears a notice
// when it appears; the keyboard reaches its buttons, not its text, and Escape closes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace quolta::shell {

struct NoticeButton {
  std::string label;
  std::function<void()> pressed;  // the notice stays open afterwards
};

// A notice's progress bar: at `fraction` (0 to 1) of the work, or pulsing while the amount
// of work is unknown.
struct NoticeProgress {
  std::optional<double> fraction;
};

// What an open notice shows.
struct ShownNotice {
  std::string text;
  std::optional<NoticeProgress> progress;  // none: no bar
};

class Notice;
using NoticeId = unsigned;

class Notices {
 public:
  Notices();
  ~Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  // The area to pack into the window; it shows itself when it has notices.
  GtkWidget* widget() const { return area_; }

  // Adds a notice; it stays until the user closes it or the window goes.
  NoticeId add(GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons = {});
  // Replaces what a notice says and offers, without a progress bar; a closed notice is
  // opened again.
  NoticeId update(NoticeId id, GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons = {});
  // Shows `text` and the bar at `progress`, keeping the notice's type and buttons; each
  // call while the amount is unknown moves the pulsing bar on. A notice the user closed
  // stays closed.
  void show_progress(NoticeId id, const std::string& text, NoticeProgress progress);
  void close(NoticeId id);

  // The texts of the open notices, oldest first.
  std::vector<std::string> texts() const;
  // What the open notices show, oldest first.
  std::vector<ShownNotice> shown() const;
  // The open notices' bars, from top to bottom (oldest first).
  std::vector<GtkWidget*> bars() const;

  // Called when a notice closes that had the keyboard (its close button, Escape in it, one
  // of its answers), so the keyboard can go back to the page; null: nothing is called.
  void on_keyboard_left(std::function<void()> called) { keyboard_left_ = std::move(called); }

 private:
  GtkWidget* area_;
  Notice* find(NoticeId id) const;

  std::vector<Notice*> notices_;
  NoticeId next_id_ = 1;
  std::function<void()> keyboard_left_;
};

}  // namespace quolta::shell
