// A restart on trial. The previous process starts the new program and waits, its windows
// hidden, for the new program's proof that it starts on this machine: a line on a pipe it
// hands over, written once the new window is shown and its first page has committed (a
// problem page counts: the program works even when the network does not). Without the
// proof in time, or when the new program ends first, the previous process ends it and comes
// back. The instance's socket is handed over too, so the name is never free in between.
// Until its proof the new program is ended by the kernel when the previous process ends, so
// a program that hangs cannot outlive a killed previous process and hold the instance.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"

namespace quolta::shell {

class AppState;

// The variable that names the proof pipe's descriptor in the new program.
inline constexpr const char* trial_proof_variable = "QUOLTA_UPDATE_TRIAL_FD";
// What the new program writes to it.
inline constexpr std::string_view proof_message = "started\n";

// At start: the proof pipe named by QUOLTA_UPDATE_TRIAL_FD when it is a pipe (closed on exec
// from now on, so the engine's processes do not hold it); the variable is removed. -1 when
// there is none.
int take_trial_proof_descriptor();

// A page of `window` has committed. The first time that happens with the window shown, the
// proof is written (when a previous process waits for it; this process then no longer ends
// with it) and the when_started callbacks run.
void note_page_committed(AppState& state, GtkWindow* window);

// Calls note_page_committed for every page of `view` that commits, for as long as the view lives.
void note_pages_committed(const std::shared_ptr<AppState>& state, GtkWindow* window, WebKitWebView* view);

// On the UI thread: starts `argv` on trial as RestartTrial describes.
void begin_restart_trial(const std::shared_ptr<AppState>& state, std::vector<std::string> argv, RestartTrial trial);

}  // namespace quolta::shell
