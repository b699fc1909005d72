#include "shell/dialog.h"

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "common/diagnostic.h"
#include "core_commands.h"
#include "js_dialog.h"
#include "shell/tasks.h"
#include "common/i18n.h"

namespace quolta::shell {
namespace {

enum class Choice { yes, no, ok, cancel };

struct AddedButton {
  std::string label;
  GtkResponseType response;
};

// What the UI thread needs to build the GTK dialog.
struct Description {
  std::string title;
  std::string message;
  GtkMessageType type = GTK_MESSAGE_INFO;
  GtkButtonsType stock = GTK_BUTTONS_OK;
  std::vector<AddedButton> added;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

struct ButtonLayout {
  GtkButtonsType stock = GTK_BUTTONS_NONE;
  std::vector<AddedButton> added;
};

ButtonLayout layout(const Buttons& buttons) {
  struct Visitor {
    ButtonLayout operator()(const ButtonsOk&) const { return {GTK_BUTTONS_OK, {}}; }
    ButtonLayout operator()(const ButtonsOkCancel&) const { return {GTK_BUTTONS_OK_CANCEL, {}}; }
    ButtonLayout operator()(const ButtonsYesNo&) const { return {GTK_BUTTONS_YES_NO, {}}; }
    ButtonLayout operator()(const ButtonsYesNoCancel&) const {
      return {GTK_BUTTONS_NONE,
              {{_("Yes"), GTK_RESPONSE_YES}, {_("No"), GTK_RESPONSE_NO}, {_("Cancel"), GTK_RESPONSE_CANCEL}}};
    }
    ButtonLayout operator()(const ButtonsOkCustom& b) const {
      return {GTK_BUTTONS_NONE, {{b.ok, GTK_RESPONSE_OK}}};
    }
    ButtonLayout operator()(const ButtonsOkCancelCustom& b) const {
      return {GTK_BUTTONS_NONE, {{b.ok, GTK_RESPONSE_OK}, {b.cancel, GTK_RESPONSE_CANCEL}}};
    }
    ButtonLayout operator()(const ButtonsYesNoCancelCustom& b) const {
      return {GTK_BUTTONS_NONE,
              {{b.yes, GTK_RESPONSE_YES}, {b.no, GTK_RESPONSE_NO}, {b.cancel, GTK_RESPONSE_CANCEL}}};
    }
  };
  return std::visit(Visitor{}, buttons);
}

// True when `choice` is the form's accepting button: Yes for the yes/no forms, Ok for the others.
bool accepts(const Buttons& buttons, Choice choice) {
  const bool yes_form = std::holds_alternative<ButtonsYesNo>(buttons) ||
                        std::holds_alternative<ButtonsYesNoCancel>(buttons) ||
                        std::holds_alternative<ButtonsYesNoCancelCustom>(buttons);
  return choice == (yes_form ? Choice::yes : Choice::ok);
}

Choice choice_of(int response) {
  switch (response) {
    case GTK_RESPONSE_YES: return Choice::yes;
    case GTK_RESPONSE_NO: return Choice::no;
    case GTK_RESPONSE_OK: return Choice::ok;
    default: return Choice::cancel;  // CANCEL, DELETE_EVENT (closed or Escape), anything else
  }
}

// Lives while the dialog is up; freed with the dialog's "response" connection. A dialog
// destroyed without answering (its window destroyed from outside) leaves the promise
// unset, which the waiting thread reads as "not accepted".
struct Pending {
  Description description;
  std::promise<Choice> choice;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->choice.set_value(choice_of(response));
  // Destroying disconnects this handler, which frees `pending`: answer only once.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void make_labels_selectable(GtkWidget* widget, gpointer) {
  if (GTK_IS_LABEL(widget)) gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
}

gboolean create_dialog(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const Description& d = pending->description;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, d.type, d.stock, "%s", d.title.c_str());
  gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                        make_labels_selectable, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  for (const AddedButton& button : d.added) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), button.response);
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", d.message.c_str());
  gtk_widget_show(dialog);
  // The handler now owns `pending`; the idle source's destroy-notify must not free it.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending,
                        [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags{});
  return G_SOURCE_REMOVE;
}

// UI thread: schedules the dialog and starts the thread that turns its result into the answer.
void show(MessageDialog request, std::shared_ptr<std::promise<bool>> answer) {
  ButtonLayout buttons = layout(request.buttons);
  auto* pending = new Pending{{std::move(request.title), std::move(request.message),
                               message_type(request.kind), buttons.stock, std::move(buttons.added)},
                              {}};
  std::future<Choice> choice = pending->choice.get_future();
  struct IdleData {
    Pending* pending;
    bool handed_over = false;
  };
  auto* idle = new IdleData{pending};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        auto* idle = static_cast<IdleData*>(data);
        idle->handed_over = true;
        return create_dialog(idle->pending);
      },
      idle,
      [](gpointer data) {
        auto* idle = static_cast<IdleData*>(data);
        if (!idle->handed_over) delete idle->pending;  // the loop ended before the dialog was made
        delete idle;
      });
  // When no thread can wait for the dialog, the task and with it `answer` are dropped, and
  // the broken promise reads as "not accepted".
  auto waiting = std::make_shared<std::future<Choice>>(std::move(choice));
  spawn_task([waiting, buttons = std::move(request.buttons), answer] {
    bool accepted = false;
    try {
      accepted = accepts(buttons, waiting->get());
    } catch (const std::future_error&) {
      // No answer will come: the dialog went away without one.
    }
    answer->set_value(accepted);
  });
}

}  // namespace

bool blocking_show(const AppHandle& app, MessageDialog dialog) {
  UiDispatch& dispatch = app.state()->dispatch;
  if (dispatch.on_ui_thread()) {
    // Waiting here would block the only thread that can show the dialog.
    common::diagnostic_line("quolta-dialog: a message dialog cannot be awaited on the UI thread; answered no");
    return false;
  }
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  // Once the loop has ended nothing can show the dialog: the post fails, or its closure is
  // dropped unrun, and the broken promise below reads as "not accepted".
  auto posted = dispatch.post([answer, dialog = std::move(dialog)]() mutable {
    show(std::move(dialog), std::move(answer));
  });
  if (!posted) return false;
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return false;
  }
}

namespace {

using nlohmann::json;

[[nodiscard]] common::Result<MessageKind> kind_arg(const json& args) {
  auto kind = optional_text_arg(args, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (kind->empty() || *kind == "info" || *kind == "Info") return MessageKind::info;
  if (*kind == "warning" || *kind == "Warning") return MessageKind::warning;
  if (*kind == "error" || *kind == "Error") return MessageKind::error;
  return common::fail("invalid args `kind`: expected info, warning or error");
}

// A dialog command: the message, an optional title (the product name by default) and kind,
// and the buttons that `form` builds from the optional label arguments.
template <class Form>
Command dialog_command(Form form) {
  return {[form](const Invocation& call) -> common::Result<json> {
            auto message = text_arg(call.args, "message");
            if (!message) return std::unexpected(message.error());
            auto title = optional_text_arg(call.args, "title");
            if (!title) return std::unexpected(title.error());
            auto kind = kind_arg(call.args);
            if (!kind) return std::unexpected(kind.error());
            auto buttons = form(call.args);
            if (!buttons) return std::unexpected(buttons.error());
            MessageDialog dialog{title->empty() ? call.app.config().product_name : *title,
                                 std::move(*message), *kind, std::move(*buttons)};
            return blocking_show(call.app, std::move(dialog));
          },
          true};
}

[[nodiscard]] common::Result<Buttons> message_buttons(const json& args) {
  auto ok = optional_text_arg(args, "okLabel");
  if (!ok) return std::unexpected(ok.error());
  if (ok->empty()) return ButtonsOk{};
  return ButtonsOkCustom{*ok};
}

[[nodiscard]] common::Result<Buttons> confirm_buttons(const json& args) {
  auto ok = optional_text_arg(args, "okLabel");
  if (!ok) return std::unexpected(ok.error());
  auto cancel = optional_text_arg(args, "cancelLabel");
  if (!cancel) return std::unexpected(cancel.error());
  if (ok->empty() && cancel->empty()) return ButtonsOkCancel{};
  return ButtonsOkCancelCustom{ok->empty() ? _("Ok") : *ok, cancel->empty() ? _("Cancel") : *cancel};
}

[[nodiscard]] common::Result<Buttons> ask_buttons(const json& args) {
  auto yes = optional_text_arg(args, "yesLabel");
  if (!yes) return std::unexpected(yes.error());
  auto no = optional_text_arg(args, "noLabel");
  if (!no) return std::unexpected(no.error());
  if (yes->empty() && no->empty()) return ButtonsYesNo{};
  // Custom yes/no labels: the first button accepts, as in the ok/cancel form.
  return ButtonsOkCancelCustom{yes->empty() ? _("Yes") : *yes, no->empty() ? _("No") : *no};
}

}  // namespace

Plugin dialog_plugin() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.scripts.push_back({std::string(embedded::js_dialog_text()), true});
  plugin.commands["message"] = dialog_command(message_buttons);
  plugin.commands["confirm"] = dialog_command(confirm_buttons);
  plugin.commands["ask"] = dialog_command(ask_buttons);
  return plugin;
}

}  // namespace quolta::shell
