// Small notices along the bottom of the window (GTK info bars), each with its own buttons
// and a close button.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace quolta::shell {

struct NoticeButton {
  std::string label;
  std::function<void()> pressed;  // the notice stays open afterwards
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
  // Replaces what a notice says and offers; a closed notice is opened again.
  NoticeId update(NoticeId id, GtkMessageType type, const std::string& text, std::vector<NoticeButton> buttons = {});
  void close(NoticeId id);

  // The texts of the open notices, oldest first.
  std::vector<std::string> texts() const;

 private:
  GtkWidget* area_;
  Notice* find(NoticeId id) const;

  std::vector<Notice*> notices_;
  NoticeId next_id_ = 1;
};

}  // namespace quolta::shell
