// A label that a screen reader reads out whenever its text changes, wherever the keyboard
// is: an accessible status, marked as a polite live region (as a page's role="status").
#pragma once

#include <gtk/gtk.h>

namespace quolta::shell {

GtkWidget* live_label_new();

}  // namespace quolta::shell
