/*
 * Runs the print dialog and keeps the operation and the failure callback alive on the heap, since
 * printing can go on after the function returns.
 */
#include "print_page.h"

namespace quolta::shell {

void print_page(GtkWindow* parent, WebKitWebView* view, std::function<void(const std::string&)> failed) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  // Freed by the closure's destroy notice when the "failed" handler goes, whether or not it ever
  // ran.
  auto* on_failure = new std::function<void(const std::string&)>(std::move(failed));
  g_signal_connect_data(
      operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
        auto* report = static_cast<std::function<void(const std::string&)>*>(data);
        if (*report) (*report)(error ? error->message : "unknown error");
      }),
      on_failure, [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
      GConnectFlags{});
  // The operation lives until printing is over ("finished" follows "failed" too).
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                     // Dropped from the main loop, so the operation is not destroyed under the
                     // code still emitting the signal.
                     g_idle_add([](gpointer data) -> gboolean {
                       g_object_unref(data);
                       return G_SOURCE_REMOVE;
                     }, done);
                   }),
                   nullptr);
  // A cancelled dialog prints nothing, so no "finished" comes to drop the reference.
  if (webkit_print_operation_run_dialog(operation, parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
    g_object_unref(operation);
}

}  // namespace quolta::shell
