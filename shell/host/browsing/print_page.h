// Printing the page through the engine's print operation and GTK's print dialog.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quolta::shell {

// Shows the print dialog for `view` over `parent` and prints what the user chooses;
// `failed` gets the reason when printing fails afterwards.
void print_page(GtkWindow* parent, WebKitWebView* view, std::function<void(const std::string&)> failed);

}  // namespace quolta::shell
