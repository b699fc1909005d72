#!/usr/bin/env bash
# The real client as a screen reader meets it: its accessible tree is read over the
# accessibility bus (AT-SPI) with tests/e2e/lib/atspi_probe.py while keys are pressed with
# xdotool, and what the tree says has the keyboard is checked by typing into it.
# - With no session bus, the client and its page are on the bus named by AT_SPI_BUS_ADDRESS.
# - F6 and Shift+F6 move the keyboard between the page's field and a question notice; in the
#   notice Tab stops on its named buttons only, and leaving it either way lands on the field;
#   Escape closes it and the field has the keyboard again; Enter on "Allow" answers.
# - The find bar's entry and buttons are named, its match count is a polite live region whose
#   changes are sent, and Escape gives the keyboard back to the page's field.
# - Tab and Shift+Tab go round a page's links, and stay on the problem page's "Try again",
#   with no stop on the bare web view.
#
# Each case has its own namespace, display and session bus (tests/e2e/lib/harness.sh) and
# its own accessibility bus. Pages are files served by tests/e2e/lib/static_pages.py.
source "$(dirname "$0")/lib/harness.sh"
E2E_TOOLS=(dbus-send jq /usr/libexec/at-spi-bus-launcher /usr/libexec/at-spi2-registryd)

# The system's Python: the GObject bindings (python3-gi, gir1.2-atspi-2.0) are installed for it.
PYTHON=/usr/bin/python3
PROBE=$E2E_LIB_DIR/atspi_probe.py
STATIC_PAGES=$E2E_LIB_DIR/static_pages.py
"$PYTHON" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
  e2e_die "$PYTHON cannot load the Atspi bindings (packages python3-gi and gir1.2-atspi-2.0)"
ACCESSIBILITY_BUS_CONFIG=/usr/share/defaults/at-spi2/accessibility.conf
DATA_DIR_NAME=com.quolta.desktop
# How long one expected change in the tree may take on a loaded machine.
WAIT=40

# ---------------------------------------------------------------------------------------
# The accessibility bus and the probe

# How the probe reaches the accessibility bus: set by the bus's starter.
PROBE_ENV=()

probe() {
  env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS "${PROBE_ENV[@]}" \
    "$PYTHON" "$PROBE" --pid "$E2E_CLIENT_PID" "$@"
}

# Runs the probe as a check: WHAT is said with "ok" or "FAIL", a failure with the probe's
# account of what it saw. Like e2e_check it returns 0 (the case goes on); `passed` tells
# whether it held, for the steps that need it.
CHECK_STATUS=0
probe_check() {
  local what=$1 seen
  shift
  CHECK_STATUS=0
  seen=$(probe "$@" 2>&1 >/dev/null) || CHECK_STATUS=$?
  if ((CHECK_STATUS == 0)); then
    e2e_say "$E2E_CASE: ok: $what"
  else
    local events=""
    [[ -z ${EVENTS:-} ]] || events="; last focus events: $(last_focus_events)"
    e2e_say "$E2E_CASE: FAIL: $what ($(tr '\n' ' ' <<<"$seen")$events)"
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}
passed() { return "$CHECK_STATUS"; }

expect_focus() { probe_check "$1" --timeout "$WAIT" wait-focused "$2" "$3"; }

# True when the bus at ADDRESS has an owner for NAME.
name_owned() {
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}

# The accessibility bus as a desktop session has it: at-spi-bus-launcher on the session bus,
# which the client and the probe ask for the bus's address.
start_desktop_accessibility_bus() {
  mkdir -p "$E2E_CASE_DIR/runtime"
  chmod 700 "$E2E_CASE_DIR/runtime"
  DBUS_SESSION_BUS_ADDRESS=$E2E_BUS XDG_RUNTIME_DIR=$E2E_CASE_DIR/runtime \
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_CASE_DIR/at-spi.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 30 name_owned "$E2E_BUS" org.a11y.Bus ||
    e2e_die "at-spi-bus-launcher did not start: $(cat "$E2E_CASE_DIR/at-spi.log")"
  PROBE_ENV=(DBUS_SESSION_BUS_ADDRESS="$E2E_BUS")
}

# An accessibility bus of its own, with the registry on it, known only by its address:
# no session bus and no display property lead to it.
start_bare_accessibility_bus() {
  local socket=$E2E_CASE_DIR/accessibility-bus
  env -u DBUS_SESSION_BUS_ADDRESS dbus-daemon --config-file="$ACCESSIBILITY_BUS_CONFIG" --nofork --nopidfile \
    --address="unix:path=$socket" >"$E2E_CASE_DIR/accessibility-bus.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 10 test -S "$socket" ||
    e2e_die "the accessibility bus did not start: $(cat "$E2E_CASE_DIR/accessibility-bus.log")"
  ACCESSIBILITY_BUS=unix:path=$socket
  env -u DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS="$ACCESSIBILITY_BUS" /usr/libexec/at-spi2-registryd \
    >"$E2E_CASE_DIR/registryd.log" 2>&1 &
  e2e_track $!
  e2e_wait_until 30 name_owned "$ACCESSIBILITY_BUS" org.a11y.atspi.Registry ||
    e2e_die "the registry did not start: $(cat "$E2E_CASE_DIR/registryd.log")"
  PROBE_ENV=(AT_SPI_BUS_ADDRESS="$ACCESSIBILITY_BUS")
}

# Records the focus, text and name events of every application on the bus to $EVENTS;
# started before the client, so that the engine's web process, which learns at its start
# which events are listened for, sends its own.
start_event_recorder() {
  EVENTS=$E2E_CASE_DIR/events
  : >"$EVENTS"
  env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS "${PROBE_ENV[@]}" "$PYTHON" "$PROBE" watch "$EVENTS" \
    2>"$E2E_CASE_DIR/events.err" &
  e2e_track $!
  e2e_wait_until 30 grep -qx listening "$EVENTS" ||
    e2e_die "the event recorder did not start: $(cat "$E2E_CASE_DIR/events.err")"
}

# The objects that gained the keyboard, as "ROLE|NAME" one a line, after the first COUNT.
focus_events_since() {
  { grep '^object:state-changed:focused 1 ' "$EVENTS" || true; } | tail -n +$(($1 + 1)) |
    sed 's/^object:state-changed:focused 1 //'
}

last_focus_events() { focus_events_since 0 | tail -n 3 | tr '\n' ';'; }

# ---------------------------------------------------------------------------------------
# Pages, the client and its keyboard

# Writes the page NAME (an HTML file) from standard input into the case's page folder.
page() {
  mkdir -p "$E2E_CASE_DIR/pages"
  cat >"$E2E_CASE_DIR/pages/$1"
}

# Serves the case's page folder; further flags for static_pages.py. Sets PAGES.
serve_pages() {
  # Made first, so the harness's wait for the server's first line reads an empty file.
  : >"$E2E_CASE_DIR/pages.out"
  e2e_start_pages "$PYTHON" "$STATIC_PAGES" "$E2E_CASE_DIR/pages" "$@"
}
serve_pages_as_service() { serve_pages --port 443 --cert "$E2E_PKI/server.pem" --key "$E2E_PKI/server.key"; }

# The client on PAGE with its accessibility bridge on (the harness turns it off elsewhere).
start_on() { e2e_start_client_on "$1" NO_AT_BRIDGE=0 "${@:2}"; }

# The client's window, given the keyboard focus as a window manager gives it to the window
# the user picks; sets WINDOW.
focus_window() {
  local deadline=$((SECONDS + 60))
  WINDOW=
  while ((SECONDS < deadline)) && [[ -z $WINDOW ]]; do
    WINDOW=$(e2e_x11 xdotool search --all --onlyvisible --pid "$E2E_CLIENT_PID" --name '^Quolta$' | head -n 1) || true
    [[ -n $WINDOW ]] || { e2e_client_running || break; sleep 0.2; }
  done
  [[ -n $WINDOW ]] || e2e_die "the client showed no window"
  e2e_x11 xdotool windowfocus --sync "$WINDOW" >/dev/null || true
}

keys() { e2e_x11 xdotool key --delay 100 "$@" >/dev/null; }
typed() { e2e_x11 xdotool type --delay 100 "$1" >/dev/null; }

# A click on the middle of the shown object ROLE named NAME, where the tree places it.
click_on() {
  local where
  if where=$(probe --timeout "$WAIT" center "$1" "$2" 2>/dev/null); then
    # shellcheck disable=SC2086
    e2e_x11 xdotool mousemove $where click 1 >/dev/null
  else
    e2e_check "[$1] \"$2\" is there to click on" false
  fi
}

# The text in the page's field "Your name".
name_field_text() { probe --timeout 10 text entry "Your name" 2>/dev/null; }
expect_name_field_text() {
  local wanted=$2 text
  CHECK_STATUS=0
  if e2e_wait_until "$WAIT" eval 'text=$(name_field_text) && [[ $text == "$wanted" ]]'; then
    e2e_say "$E2E_CASE: ok: $1"
  else
    CHECK_STATUS=1
    e2e_check "$1 (the field holds \"$(name_field_text)\", not \"$wanted\")" false
  fi
}

# Puts the keyboard into the page's field "Your name" with a click and types TEXT into it;
# `passed` tells whether the field has the keyboard and holds TEXT.
type_into_name_field() {
  probe_check "the page's field is in the tree" --timeout "$WAIT" find entry "Your name"
  passed || return 0
  click_on entry "Your name"
  expect_focus "a click puts the keyboard into the page's field" entry "Your name"
  passed || return 0
  typed "$1"
  expect_name_field_text "what is typed goes into the page's field" "$1"
}

# Loads the notice page anew, which refuses a question left open (the engine asks only once
# for a page while its question is open), and clicks into its field, which asks again.
ask_anew() {
  local loads
  loads=$(grep -c ' /notice.html$' "$E2E_PAGES_OUT") || true
  click_on heading "Notice page"
  keys F5
  e2e_check "F5 loads the page anew" \
    e2e_wait_until "$WAIT" eval '(($(grep -c " /notice.html$" "$E2E_PAGES_OUT") > loads))'
  expect_name_field_text "the page is shown anew, its field empty" ""
  click_on entry "Your name"
  expect_focus "a click puts the keyboard into the page's field" entry "Your name"
  probe_check "the page asks again" --timeout "$WAIT" find label "app.quolta.app wants to show notifications"
}

# True when the client's data keeps ANSWER (true or false) to notifications from ORIGIN.
answer_kept() {
  jq -e --arg origin "$1" ".notifications[\$origin] == $2" \
    "$E2E_CASE_DIR/data/$DATA_DIR_NAME/permissions.json" >/dev/null 2>&1
}

close_client() {
  e2e_x11 "$E2E_CLOSE_WINDOW" "$WINDOW" >/dev/null || e2e_die "could not ask the window to close"
  e2e_expect_client_exit_zero "once its window is closed" 30
}

# ---------------------------------------------------------------------------------------

# No session bus at all: the accessibility bus comes from AT_SPI_BUS_ADDRESS alone, and the
# client's window and the page inside it are read over it.
case_accessibility_bus_without_session_bus() {
  start_bare_accessibility_bus
  page plain.html <<'EOF'
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Plain page</title></head>
<body><h1>A heading read over the bus</h1><p>Some text.</p></body></html>
EOF
  serve_pages
  local wrapper=$E2E_CASE_DIR/without-session-bus
  printf '%s\n' '#!/bin/sh' 'unset DBUS_SESSION_BUS_ADDRESS' "exec '$E2E_CLIENT' \"\$@\"" >"$wrapper"
  chmod +x "$wrapper"
  E2E_CLIENT=$wrapper
  start_on "$PAGES/plain.html" AT_SPI_BUS_ADDRESS="$ACCESSIBILITY_BUS"
  focus_window
  e2e_check "the client runs without a session bus" e2e_client_running
  probe_check "the client's window is on the accessibility bus" --timeout "$WAIT" find frame Quolta
  probe_check "the page's document is in the tree" --timeout "$WAIT" find "document web" "Plain page"
  probe_check "the page's heading is in the tree" --timeout "$WAIT" find heading "A heading read over the bus"
  close_client
}

# A question notice under a page whose field has the keyboard: F6 and Shift+F6 go between
# them; in the notice Tab stops only on its named buttons, and Tab or Shift+Tab out of it
# lands on the field; Escape closes the notice and the field has the keyboard again; Enter
# on the focused answer answers.
case_f6_reaches_notices_and_back() {
  start_desktop_accessibility_bus
  start_event_recorder
  page notice.html <<'EOF'
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Notice page</title></head>
<body><h1>Notice page</h1>
<p><label for="name">Your name</label> <input id="name" type="text" size="30" autocomplete="off"></p>
<script>
// A click into the field asks to show notifications; the answer goes into the title.
document.getElementById('name').addEventListener('click', () => {
  Notification.requestPermission().then(answer => { document.title = 'Answer: ' + answer; });
});
</script></body></html>
EOF
  # Notifications are asked for on the service's own host only.
  serve_pages_as_service
  start_on "https://app.quolta.app/notice.html"
  focus_window
  local question="app.quolta.app wants to show notifications"
  type_into_name_field Ada
  passed || { close_client; return; }
  probe_check "the page's question shows as a notice" --timeout "$WAIT" find label "$question"

  # From the page's field: each key, and where the keyboard is after it. The notice's
  # controls in order are "Allow", "Deny" and its close button; its text takes no stop, and
  # leaving the notice either way lands on the page's one field, never on the bare view.
  local steps=(
    "F6|push button|Allow" "F6|entry|Your name" "F6|push button|Allow"
    "Tab|push button|Deny" "Tab|push button|Close" "Tab|entry|Your name"
    "shift+F6|push button|Allow" "shift+F6|entry|Your name" "F6|push button|Allow"
    "shift+Tab|entry|Your name" "F6|push button|Allow")
  local entry key role name step=0
  for entry in "${steps[@]}"; do
    IFS='|' read -r key role name <<<"$entry"
    step=$((step + 1))
    keys "$key"
    expect_focus "step $step: $key moves the keyboard to $role \"$name\"" "$role" "$name"
    if ! passed; then
      # Where the keyboard is now is anyone's guess, so the remaining steps are left out;
      # the parts below start from the page loaded anew. Without F6 into the notice at all,
      # none of them can be reached.
      ((step > 1)) || { close_client; return; }
      e2e_say "$E2E_CASE: the remaining steps are left out"
      break
    fi
    if [[ $role == entry ]]; then
      typed x
      expect_name_field_text "step $step: keys go into the page's field" Adax
      keys BackSpace
    fi
  done

  # Escape in the notice closes it and gives the keyboard back to the field.
  ask_anew
  typed Eve
  expect_name_field_text "what is typed goes into the page's field" Eve
  keys F6
  expect_focus "F6 moves the keyboard to the notice's first answer" "push button" Allow
  keys Escape
  probe_check "Escape closes the notice" --timeout "$WAIT" absent label "$question"
  expect_focus "after Escape the page's field has the keyboard" entry "Your name"
  typed n
  expect_name_field_text "keys go into the page's field after Escape" Even

  # Enter on the focused answer answers.
  ask_anew
  keys F6
  expect_focus "F6 moves the keyboard to the notice's first answer" "push button" Allow
  keys Return
  probe_check "Enter on \"Allow\" closes the notice" --timeout "$WAIT" absent label "$question"
  probe_check "the page learns the answer" --timeout "$WAIT" find "document web" "Answer: granted"
  e2e_check "the answer is kept" answer_kept "https://app.quolta.app" true
  close_client
}

# The find bar: its entry has the keyboard and is named, its buttons are named, the match
# count is a live region whose changes are told; Escape gives the keyboard back to the field.
case_find_bar() {
  start_desktop_accessibility_bus
  start_event_recorder
  page find.html <<'EOF'
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Find page</title></head>
<body><h1>Find page</h1>
<p><label for="name">Your name</label> <input id="name" type="text" size="30"></p>
<p>An apple a day: apple pie, then apple juice.</p></body></html>
EOF
  serve_pages
  start_on "$PAGES/find.html"
  focus_window
  type_into_name_field Bo
  passed || { close_client; return; }

  keys ctrl+f
  expect_focus "Ctrl+F puts the keyboard into the find bar's entry, named \"Find in page\"" "text,entry" "Find in page"
  typed apple
  probe_check "the match count shows \"3 matches\"" --timeout "$WAIT" find "*" "3 matches"
  if passed; then
    local role attributes
    role=$(probe names "status bar" 2>/dev/null | grep -cx "3 matches" || true)
    attributes=$(probe attributes "*" "3 matches" 2>/dev/null | tr '\n' ' ') || true
    e2e_check "the match count is a polite live region (status bar: $role; attributes: $attributes)" \
      eval '((role > 0)) || grep -qE "(^| )(container-)?live=polite( |$)" <<<"$attributes"'
    e2e_check "the match count's changes are sent as events" e2e_wait_until "$WAIT" \
      grep -qE '^object:(text-changed:insert|property-change:accessible-name) [0-9-]+ [^|]*\|3 matches$' "$EVENTS"
  fi
  local buttons
  buttons=$(probe names "push button" 2>/dev/null | sed 's/^$/(unnamed)/' | tr '\n' ',') || true
  e2e_check "the find bar's previous, next and close buttons are all named (buttons: $buttons)" \
    eval '(($(tr -cd , <<<"$buttons" | wc -c) >= 3)) && [[ $buttons != *"(unnamed)"* ]]'

  keys Escape
  expect_focus "Escape gives the keyboard back to the page's field" entry "Your name"
  typed b
  expect_name_field_text "keys go into the page's field after the find bar" Bob
  if ! passed; then
    # Where the key went instead: the find bar's entry, or nowhere the tree shows.
    e2e_say "$E2E_CASE: find bar's entry: \"$(probe --timeout 5 text text "Find in page" 2>/dev/null)\";" \
      "focused: $(probe --timeout 5 focused 2>/dev/null)"
  fi
  close_client
}

# Tab and Shift+Tab go round a page's two links with no stop on the bare web view; on the
# problem page, Tab from "Try again" comes round to it again, and Enter on it tries again.
case_no_empty_tab_stop() {
  start_desktop_accessibility_bus
  start_event_recorder
  page links.html <<'EOF'
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Links page</title></head>
<body><h1>Links page</h1><p><a href="#first">First link</a></p><p><a href="#second">Second link</a></p>
</body></html>
EOF
  serve_pages_as_service
  start_on "https://app.quolta.app/links.html"
  focus_window
  probe_check "the page is in the tree" --timeout "$WAIT" find heading "Links page"
  click_on heading "Links page"

  local key expected steps=(
    "Tab|First link" "Tab|Second link" "Tab|First link" "Tab|Second link"
    "shift+Tab|First link" "shift+Tab|Second link" "shift+Tab|First link")
  local step=0 entry
  for entry in "${steps[@]}"; do
    key=${entry%%|*} expected=${entry#*|} step=$((step + 1))
    keys "$key"
    expect_focus "step $step: $key moves to \"$expected\"" link "$expected"
    passed || break
  done

  # A certificate that is not for the address: the problem page, which does not load
  # again by itself. Its one stop is "Try again".
  close_client
  local connections
  start_on "https://localhost/"
  focus_window
  probe_check "the problem page offers \"Try again\"" --timeout "$WAIT" find link "Try again"
  click_on heading "This connection is not secure"
  keys Tab
  expect_focus "Tab reaches \"Try again\"" link "Try again"
  # Tab from the page's one control leaves it and comes round to it again, every move of
  # the keyboard with its focus event: the recorded events tell when the Tab has been
  # handled, and where it left the keyboard.
  e2e_wait_until "$WAIT" eval '[[ $(focus_events_since 0 | tail -n 1) == "link|Try again" ]]' || true
  local events
  events=$(focus_events_since 0 | wc -l)
  keys Tab
  e2e_check "one more Tab moves the keyboard" e2e_wait_until "$WAIT" eval '[[ -n $(focus_events_since "$events") ]]'
  # The page's focus events come from the web process, the window's from the client: their
  # order on the bus need not be the order of the moves, so where the keyboard ends up is
  # read from the tree below.
  e2e_check "and brings it round to \"Try again\", not to the bare view" e2e_wait_until "$WAIT" \
    eval 'focus_events_since "$events" | grep -qxF "link|Try again"'
  e2e_say "$E2E_CASE: focus events of that Tab: $(focus_events_since "$events" | tr '\n' ';')"
  expect_focus "the tree has the keyboard on \"Try again\"" link "Try again"
  if passed; then
    connections=$(grep -cx connection "$E2E_PAGES_OUT") || true
    keys Return
    e2e_check "Enter on it tries again (the server saw $connections connections before)" \
      e2e_wait_until "$WAIT" eval '(($(grep -cx connection "$E2E_PAGES_OUT") > connections))'
  fi
  close_client
}

e2e_main "$@" -- case_accessibility_bus_without_session_bus case_f6_reaches_notices_and_back case_find_bar \
  case_no_empty_tab_stop
