/*
 * Ends a start that cannot go on: each entry point builds its message, writes it as a diagnostic
 * and leaves through one shared exit.
 */
#include "startup_failure.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "common/diagnostic.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

// Keeps an empty variable apart from an absent one: "DISPLAY=" against "DISPLAY not set".
std::string variable_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? fmt::format("{}={}", name, value) : fmt::format("{} not set", name);
}

[[noreturn]] void end_with_status_1() {
  // _exit does not flush stdio buffers, so buffered output would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

void end_without_display() {
  common::diagnostic("quolta: cannot open the display ({}, {})", variable_text("DISPLAY"),
                     variable_text("WAYLAND_DISPLAY"));
  end_with_status_1();
}

void end_for_unusable_data_directory(const std::string& product_name, const std::filesystem::path& directory,
                                     const std::string& reason) {
  const std::string text = common::translated("{} cannot keep its data in {}: {}", product_name,
                                              directory.string(), reason);
  // Written before the dialog, which blocks until the user answers it.
  common::diagnostic("quolta: {}", text);
  // The text goes in through "%s" because a percent sign in the path would otherwise be read as a
  // format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), product_name.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  end_with_status_1();
}

}  // namespace quolta::shell
