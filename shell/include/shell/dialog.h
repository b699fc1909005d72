// Modal GTK message dialogs, and the dialog plug-in that offers them to the page bridge.
#pragma once

#include <string>
#include <variant>

#include "shell/app.h"
#include "shell/plugin.h"

namespace quolta::shell {

enum class MessageKind { info, warning, error };

struct ButtonsOk {};
struct ButtonsOkCancel {};
struct ButtonsYesNo {};
struct ButtonsYesNoCancel {};
struct ButtonsOkCustom { std::string ok; };
struct ButtonsOkCancelCustom { std::string ok; std::string cancel; };
struct ButtonsYesNoCancelCustom { std::string yes; std::string no; std::string cancel; };
using Buttons = std::variant<ButtonsOk, ButtonsOkCancel, ButtonsYesNo, ButtonsYesNoCancel,
                             ButtonsOkCustom, ButtonsOkCancelCustom, ButtonsYesNoCancelCustom>;

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  Buttons buttons = ButtonsOk{};
};

// Shows the dialog and waits for the user's answer: true only for the accepting button.
// Must not be called on the UI thread (there it answers false at once, with a line on stderr).
bool blocking_show(const AppHandle& app, MessageDialog dialog);

// The "dialog" plug-in: its page script (alert/confirm) and its message command.
Plugin dialog_plugin();

}  // namespace quolta::shell
