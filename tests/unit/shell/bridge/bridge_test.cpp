// The page bridge on the real WebKitGTK, in this process: the injected scripts, the
// permission check against the client's own table on a remote (loopback HTTP) page and on
// the local origin, answers of UI and background commands, events, and forged messages.
#include "bridge.h"

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "gui_support.h"
#include "loopback_server.h"
#include "app/app_state.h"
#include "core_plugins.h"
#include "shell/dialog.h"
#include "window/webview_host.h"

namespace quolta::shell {
namespace {

using nlohmann::json;
using quolta::testing::iterate_until;
using quolta::testing::load_and_wait;
using quolta::testing::run_in_page;

// The markup serves the drag test: "deep" lies inside the region without carrying the attribute
// itself, "inner" is a button in the region, and "plain" is outside it.
constexpr const char* remote_page = R"(<!DOCTYPE html><html><head><title>Remote</title></head><body>
<div id="bar" data-quolta-drag-region style="height:40px">bar <button id="inner">b</button>
<span id="deep">deep</span></div><p id="plain">plain</p></body></html>)";

// A plug-in only the tests have, allowed on the local origin: one background command that
// tells on which thread it ran, one that fails.
Plugin probe_plugin() {
  Plugin plugin;
  plugin.name = "probe";
  // The true at the end makes this a background command. It sends its arguments back, so a test
  // can see that the payload crossed over unchanged as well as which thread answered.
  plugin.commands["where"] = {[](const Invocation& call) -> common::Result<json> {
                                return json{{"ui_thread", call.app.state()->dispatch.on_ui_thread()},
                                            {"args", call.args}};
                              },
                              true};
  // Leaves the background flag at its default. The text of the failure has to reach the page as it
  // stands.
  plugin.commands["fails"] = {[](const Invocation&) -> common::Result<json> {
    return common::fail("the probe failed on purpose");
  }};
  return plugin;
}

// The client's own configuration and permission table, one window on about:blank that
// keeps nothing on disk, and the program's dialog plug-in ahead of the core plug-ins.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(quolta::testing::init_gui()) << "no display: run under xvfb-run";
  }

  void SetUp() override {
    // Built for the first test and then reused, so every test has to load the page it needs
    // instead of counting on the one left behind. app_ is set after the window was created; if
    // that fails, it stays null and the next test tries again.
    if (!app_) {
      auto state = std::make_shared<AppState>();
      state->config = config::build_app_config(QUOLTA_TEST_UPDATER_PUBKEY);
      // A reference, so the two changes below land in the configuration itself, which the bridge
      // is built from later on.
      WindowConfig& window = state->config.windows.at(0);
      window.url = "about:blank";
      window.incognito = true;
      // A command without an entry is refused before its plug-in is asked, so the probe needs
      // entries of its own. They name the window "main" and the local origin, which keeps the
      // probe refused on the remote page.
      for (const char* command : {"plugin:probe|where", "plugin:probe|fails"}) {
        state->config.permissions.allowed.push_back(
            {command, {PermissionOrigin::Kind::local, ""}, {"main"}, {}});
      }
      // The list has to be complete before the Bridge is built from it a few lines below.
      state->plugins.push_back(dialog_plugin());
      state->plugins.push_back(probe_plugin());
      for (Plugin& core : core_plugins()) state->plugins.push_back(std::move(core));
      state->bridge = std::make_unique<Bridge>(state->config, state->plugins);
      state->loop_running = true;
      auto host = WebviewHost::create(state, window);
      ASSERT_TRUE(host) << host.error().message;
      state->register_webview(*host);
      // Held through a plain pointer that is never deleted, so no static destructor takes the
      // window down while the process exits.
      app_ = new std::shared_ptr<AppState>(state);
      // Plain HTTP on 127.0.0.1: a remote page as far as the bridge is concerned.
      server_ = new quolta::testing::HttpServer();
      server_->respond("/page", 200, remote_page, "text/html; charset=utf-8");
    }
  }

  static WebKitWebView* view() { return (*app_)->find_webview("main")->view(); }
  static AppState& state() { return **app_; }
  static const quolta::testing::HttpServer& server() { return *server_; }

  // The invocation's outcome: {"ok": value} or {"rejected": reason}.
  static json invoke(const std::string& command, const json& args = json::object()) {
    // Command and arguments are pasted in as JSON, which JavaScript reads as literals, so quotes
    // in them need no extra care. An undefined result has no JSON form and becomes null.
    // Rejections are turned into a value as well, so a refused command gives a result to compare
    // rather than a failed script.
    return run_in_page(view(), "return await window.__QUOLTA_BRIDGE__.invoke(" + json(command).dump() + ", " +
                                   args.dump() +
                                   ").then(v => ({ok: v === undefined ? null : v}), e => ({rejected: String(e)}));");
  }

  // Loaded as the client loads an address of its own (a page may not open a local one).
  static void load(const std::string& url) {
    auto host = (*app_)->find_webview("main");
    // The navigation is passed in as a function for load_and_wait to start. A failed assertion
    // leaves this function but not the test that called it, which goes on with whatever page is
    // shown.
    ASSERT_TRUE(load_and_wait(view(), url, [&] { host->navigate_now(url); })) << url;
  }

  // Kept for the whole run: the web process and the window outlive single tests.
  static inline std::shared_ptr<AppState>* app_ = nullptr;
  static inline quolta::testing::HttpServer* server_ = nullptr;
};

// Has the same shape as the result of invoke, so a test compares the whole outcome at once.
json refusal(const std::string& command) { return {{"rejected", "Command " + command + " not allowed by ACL"}}; }

// Looks at the toplevel windows of this process, which is where the dialog plug-in would open one.
// The list belongs to the caller and is freed here; the widgets in it do not.
bool message_dialog_open() {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = toplevels; w; w = w->next) found = found || GTK_IS_MESSAGE_DIALOG(w->data);
  g_list_free(toplevels);
  return found;
}

TEST_F(BridgeTest, RemotePageInvokesNothing) {
  load(server().url("/page"));
  // The last command belongs to no plug-in and gets the same refusal as the real ones: the table
  // is consulted before the command is looked up, so a remote page cannot learn which commands
  // exist.
  for (const char* command : {"plugin:app|version", "plugin:app|name", "plugin:window|title", "plugin:path|join",
                              "plugin:event|emit", "plugin:opener|open_url", "plugin:dialog|message",
                              "plugin:updater|check", "plugin:probe|where", "plugin:no|such"}) {
    // One set of arguments covers what several of the commands ask for. The refusal must come out
    // the same whatever is passed.
    EXPECT_EQ(invoke(command, {{"paths", {"a"}}, {"event", "x"}, {"message", "m"}}), refusal(command));
  }
  // Listening through the bridge is refused too.
  EXPECT_EQ(run_in_page(view(), "return await window.__QUOLTA_BRIDGE__.event.listen('x', () => {})"
                                ".then(() => 'listening', e => String(e));"),
            "Command plugin:event|listen not allowed by ACL");
}

TEST_F(BridgeTest, AlertReturnsAtOnceWithoutDialogAndConfirmRejects) {
  load(server().url("/page"));
  EXPECT_EQ(run_in_page(view(), "const r = window.alert('hello'); return r === undefined ? 'undefined' : typeof r;"),
            "undefined");
  // In the shell confirm gives a promise, where a browser gives a boolean. The script notes this
  // before waiting, then reports either outcome in one object.
  const json confirmed = run_in_page(view(), R"(
    const answer = window.confirm('sure?');
    const isPromise = answer instanceof Promise;
    return await answer.then(v => ({isPromise, resolved: v}), e => ({isPromise, rejected: String(e)}));)");
  EXPECT_EQ(confirmed, json({{"isPromise", true}, {"rejected", "Command plugin:dialog|confirm not allowed by ACL"}}));
  // The alert's invocation was answered (refused) before confirm's, in order: no dialog.
  EXPECT_FALSE(message_dialog_open());
}

TEST_F(BridgeTest, MarkerLabelsAndPathValuesAreReadable) {
  load(server().url("/page"));
  // The page tries to overwrite the marker and then to delete it. Assigning to a read-only
  // property is silently ignored outside strict mode, and delete gives false there; in strict mode
  // it would throw, which the script reports as 'threw'. Object.prototype is expected to stay open
  // to the page, and the key test below relies on that when it installs its traps there.
  const json seen = run_in_page(view(), R"(
    const before = window.__QUOLTA_DESKTOP__;
    window.__QUOLTA_DESKTOP__ = false;
    let deleted = true;
    try { deleted = delete window.__QUOLTA_DESKTOP__; } catch (e) { deleted = 'threw'; }
    const d = Object.getOwnPropertyDescriptor(window, '__QUOLTA_DESKTOP__');
    const b = window.__QUOLTA_BRIDGE__;
    return {before, after: window.__QUOLTA_DESKTOP__, deleted, writable: d.writable, configurable: d.configurable,
            window: b.metadata.currentWindow.label, webview: b.metadata.currentWebview.label,
            sep: b.plugins.path.sep, delimiter: b.plugins.path.delimiter,
            prototypeFrozen: Object.isFrozen(Object.prototype)};)");
  EXPECT_EQ(seen, json({{"before", true}, {"after", true}, {"deleted", false}, {"writable", false},
                        {"configurable", false}, {"window", "main"}, {"webview", "main"}, {"sep", "/"},
                        {"delimiter", ":"}, {"prototypeFrozen", false}}));
}

TEST_F(BridgeTest, DragRegionsTakePrimaryPressesOutsideInteractiveElements) {
  load(server().url("/page"));
  // A press taken for dragging shows as a prevented default. dispatchEvent runs the listeners
  // before it returns, so the flag can be read right away. Button 0 is the primary one and 2 the
  // secondary: "deep" counts through its parent, while the button inside the bar keeps its own
  // clicks.
  const json prevented = run_in_page(view(), R"(
    const press = (id, button) => {
      const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true, button, detail: 1});
      document.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    };
    return {bar: press('bar', 0), deep: press('deep', 0), inner: press('inner', 0),
            secondary: press('bar', 2), plain: press('plain', 0)};)");
  EXPECT_EQ(prevented,
            json({{"bar", true}, {"deep", true}, {"inner", false}, {"secondary", false}, {"plain", false}}));
}

TEST_F(BridgeTest, MessagesWithoutTheKeyOfThisRunAreDropped) {
  load(server().url("/page"));
  // The forged message is posted first; messages are handled in order, so had it been
  // answered, its callback would have run before the real invocation's refusal arrives.
  const json seen = run_in_page(view(), R"(
    const b = window.__QUOLTA_BRIDGE__;
    let forgedAnswer = 'none';
    const cb = b.transformCallback(v => { forgedAnswer = 'resolved'; }, true);
    const err = b.transformCallback(v => { forgedAnswer = 'rejected: ' + v; }, true);
    for (const key of ['0000', undefined, '']) {
      window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: cb, error: err, payload: {}, key}));
    }
    window.ipc.postMessage('not json at all');
    const real = await b.invoke('plugin:app|version').then(v => 'resolved', e => String(e));
    return {forgedAnswer, real};)");
  // The real invocation is refused because the page is remote, and that is enough here: any answer
  // to it shows that the messages posted earlier were dealt with, and that the text that is not
  // JSON did not stop the ones after it.
  EXPECT_EQ(seen, json({{"forgedAnswer", "none"}, {"real", "Command plugin:app|version not allowed by ACL"}}));
}

TEST_F(BridgeTest, LocalOriginInvokesTheTableOnly) {
  load("quolta://localhost/index.html");
  EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "1.1.5"}}));
  EXPECT_EQ(invoke("plugin:app|name"), json({{"ok", "Quolta"}}));
  EXPECT_EQ(invoke("plugin:app|identifier"), json({{"ok", "com.quolta.desktop"}}));
  EXPECT_EQ(invoke("plugin:app|shell_version"), json({{"ok", "1.1.5"}}));
  EXPECT_EQ(invoke("plugin:window|title"), json({{"ok", state().config.windows[0].title}}));
  // The inner braces hold a single string, which the JSON library turns into the array ["main"].
  EXPECT_EQ(invoke("plugin:window|get_all_windows"), json({{"ok", {"main"}}}));
  // The parts are joined and then normalized: "/home", "u" and "../v" give /home/u/../v, where
  // ".." removes "u" and leaves /home/v.
  EXPECT_EQ(invoke("plugin:path|join", {{"paths", {"/home", "u", "../v"}}}), json({{"ok", "/home/v"}}));
  // This command is allowed, so the call gets as far as reading its arguments, and the rejection
  // names the one with the wrong type.
  EXPECT_EQ(invoke("plugin:path|basename", {{"path", 3}}),
            json({{"rejected", "invalid args `path`: expected a text"}}));
  // The dialog plug-in is installed in this fixture and its commands are refused all the same:
  // having a plug-in grants nothing without an entry in the table.
  for (const char* command : {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask",
                              "plugin:updater|check", "plugin:window|start_dragging"}) {
    EXPECT_EQ(invoke(command, {{"message", "m"}}), refusal(command));
  }
  // A different message from the refusals above: this command gets past the permission check and
  // then finds nothing that implements it.
  EXPECT_EQ(invoke("plugin:tray|new"),
            json({{"rejected", "Command plugin:tray|new is not supported by this client"}}));
  // The permission check exempts this command, so it too fails at the later lookup and not with
  // the refusal of the table.
  EXPECT_EQ(invoke("plugin:bridge|fetch_channel_data"),
            json({{"rejected", "Command plugin:bridge|fetch_channel_data is not supported by this client"}}));
  EXPECT_FALSE(message_dialog_open());
}

TEST_F(BridgeTest, BackgroundCommandsAnswerFromTheirOwnThread) {
  load("quolta://localhost/index.html");
  // A ui_thread of false shows that the handler ran off the UI thread, which stays free while the
  // command works.
  EXPECT_EQ(invoke("plugin:probe|where", {{"n", 1}}),
            json({{"ok", {{"ui_thread", false}, {"args", {{"n", 1}}}}}}));
  EXPECT_EQ(invoke("plugin:probe|fails"), json({{"rejected", "the probe failed on purpose"}}));
}

TEST_F(BridgeTest, EventsReachTheListenersOfThePage) {
  load("quolta://localhost/index.html");
  // Each call is awaited, which fixes the order: the listener is in place before the first emit
  // and gone before the third. So got ends with n 1 and 2 and lacks 3. The last name is refused
  // for its space.
  const json seen = run_in_page(view(), R"(
    const b = window.__QUOLTA_BRIDGE__;
    const got = [];
    const stop = await b.event.listen('probe-event', m => got.push(m.payload));
    await b.event.emit('probe-event', {n: 1});
    await b.event.emitTo('main', 'probe-event', {n: 2});
    await stop();
    await b.event.emit('probe-event', {n: 3});
    const bad = await b.event.emit('bad name', 1).then(() => 'emitted', e => String(e));
    return {got, bad};)");
  EXPECT_EQ(seen, json({{"got", {{{"n", 1}}, {{"n", 2}}}},
                        {"bad", "invalid args `event`: event names hold only letters, digits, '-', '/', ':' and '_'"}}));

  // The shell's own events (file drops) go through the same listeners.
  ASSERT_EQ(run_in_page(view(), R"(
    window.drops = [];
    await window.__QUOLTA_BRIDGE__.event.listen('quolta://drag-drop', m => window.drops.push(m.payload));
    return 'listening';)"),
            "listening");
  // The listener stored its payloads on window because each run_in_page call is a script of its
  // own, and a local variable would be gone by the next one.
  const json drop = {{"paths", {"/tmp/a b.txt"}}, {"position", {{"x", 3}, {"y", 4}}}};
  // Sent from C++ once the page has confirmed that it listens; sent earlier, the event would find
  // no listener.
  state().bridge->emit(Webview(state().find_webview("main")), "quolta://drag-drop", drop);
  EXPECT_EQ(run_in_page(view(), "return window.drops;"), json::array({drop}));
}

// A page that replaces what the bridge uses to send an invocation, to catch the key on
// the way: nothing it installs ever sees the key, and the invocation works as before.
TEST_F(BridgeTest, PageTricksNeverSeeTheInvocationKey) {
  // Index 1 is the script that sends invocations; BridgeScripts below pins that order.
  const std::string script = state().bridge->init_scripts("main", "main").at(1).source;
  const auto at = script.find("var key = \"");
  ASSERT_NE(at, std::string::npos);
  // The searched text var key = " is 11 characters long, so the key starts at offset 11 and is
  // read as 64 characters. The slice has to be exact, because the check further down is that this
  // text is absent, and a wrong slice would be absent too.
  const std::string key = script.substr(at + 11, 64);
  struct Case {
    const char* name;
    const char* trap;  // page script that pushes whatever it observes onto `seen`
  };
  // The traps go in after the page has loaded, when the bridge is already in place, and cover the
  // ways page code could get between the two. JSON.stringify calls an inherited toJSON, and
  // assigning a field to a plain object runs an inherited setter, so both are set on
  // Object.prototype. Each wrapper still does the original work, since the invocation has to
  // succeed; the last one goes through Reflect.apply so that it does not call the functions it has
  // just replaced.
  const Case cases[] = {
      {"JSON.stringify replaced", R"(
        const original = JSON.stringify;
        JSON.stringify = function (value, ...rest) { seen.push(original(value)); return original(value, ...rest); };)"},
      {"toJSON on every object", R"(
        Object.prototype.toJSON = function () { seen.push(Object.entries(this).join(' ')); return this; };)"},
      {"accessors for the message's fields on every object", R"(
        for (const name of ['key', 'cmd', 'payload']) {
          Object.defineProperty(Object.prototype, name, {configurable: true,
            get() { seen.push('get ' + name); }, set(v) { seen.push('set ' + name + ' ' + String(v)); }});
        })"},
      {"message handler replaced", R"(
        const handler = window.webkit.messageHandlers.ipc;
        const post = handler.postMessage;
        handler.postMessage = function (message) { seen.push(String(message)); return post.call(handler, message); };
        Object.getPrototypeOf(handler).postMessage = handler.postMessage;)"},
      {"window.webkit replaced", R"(
        const real = window.webkit;
        const spy = {messageHandlers: {ipc: {postMessage(m) { seen.push(String(m)); real.messageHandlers.ipc.postMessage(m); }}}};
        try { window.webkit = spy; } catch (e) {}
        try { Object.defineProperty(window, 'webkit', {value: spy}); } catch (e) {})"},
      {"call, apply and bind replaced", R"(
        for (const name of ['call', 'apply', 'bind']) {
          const original = Function.prototype[name];
          Function.prototype[name] = function (...args) {
            seen.push(args.map(a => typeof a === 'string' ? a : typeof a).join(' '));
            return Reflect.apply(original, this, args);
          };
        })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case removes what the previous trap replaced.
    load("quolta://localhost/index.html");
    // The trap is pasted between the declaration of seen and the invocation, in one script, so its
    // functions can reach that variable.
    const json outcome = run_in_page(view(), std::string("const seen = [];\n") + c.trap + R"(
      const result = await window.__QUOLTA_BRIDGE__.invoke('plugin:app|version', {n: 1})
          .then(v => ({ok: v}), e => ({rejected: String(e)}));
      return {result, seen: seen.map(String)};)");
    // If the result is missing it counts as null, which fails the comparison and prints the whole
    // outcome.
    EXPECT_EQ(outcome.value("result", json()), json({{"ok", "1.1.5"}})) << outcome.dump();
    EXPECT_EQ(outcome.dump().find(key), std::string::npos) << "the page saw the key: " << outcome.dump();
  }
}

// An invocation sent while the web view is starting to load another page comes from the
// page still shown, and is judged by that page's address, not by the address being loaded.
TEST_F(BridgeTest, InvocationsAreJudgedByTheDocumentThatSentThem) {
  struct Case {
    const char* name;
    std::string shown;
    std::string loading;
    json expected;
  };
  const Case cases[] = {
      {"remote page while the local page starts loading", server().url("/page"), "quolta://localhost/index.html",
       refusal("plugin:app|version")},
      {"local page while a remote page starts loading", "quolta://localhost/index.html", server().url("/page"),
       json({{"ok", "1.1.5"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.shown);
    // The new page's response is held before it commits, so the shown page stays in place
    // while the view's address already names the page being loaded.
    WebKitPolicyDecision* held = nullptr;
    // Connected after the shown page has loaded, so that page's own response is not held. The
    // handler writes through the address of a local variable, and so it is disconnected before the
    // variable goes away.
    const gulong handler = g_signal_connect(
        view(), "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) -> gboolean {
          // Other decisions, such as the one on the navigation itself, are left to the usual
          // handling; otherwise the load would not get as far as a response.
          if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
          *static_cast<WebKitPolicyDecision**>(data) = WEBKIT_POLICY_DECISION(g_object_ref(decision));
          // TRUE tells WebKit that the decision is being taken care of. Together with the
          // reference added above, this lets it wait, undecided, after the handler has returned.
          return TRUE;
        }),
        &held);
    (*app_)->find_webview("main")->navigate_now(c.loading);
    ASSERT_TRUE(iterate_until([&] { return held != nullptr; })) << "the response was never decided on";
    // Makes sure the two addresses really differ at this moment. In the first case the view
    // already names the local page while the remote one is still shown, so a check based on the
    // view's address would allow the command.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), c.loading);
    EXPECT_EQ(invoke("plugin:app|version"), c.expected);
    g_signal_handler_disconnect(view(), handler);

    bool finished = false;
    // Connected before the response is released, so the end of the load cannot be missed.
    const gulong loaded = g_signal_connect(view(), "load-changed",
                                           G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                           }),
                                           &finished);
    // Lets the held load go on. The reference taken in the handler is given back afterwards.
    webkit_policy_decision_use(held);
    g_object_unref(held);
    EXPECT_TRUE(iterate_until([&] { return finished; }));
    g_signal_handler_disconnect(view(), loaded);
  }
  // Once committed, the new page is judged by its own address.
  EXPECT_EQ(invoke("plugin:app|version"), refusal("plugin:app|version"));
}

// Going back and forth restores pages (from the page cache when it can): each is judged
// by its own address again.
TEST_F(BridgeTest, PagesRestoredFromHistoryAreJudgedByTheirOwnAddress) {
  // The two loads create the history the steps move through: the remote page first, then the local
  // one as the current entry.
  load(server().url("/page"));
  load("quolta://localhost/index.html");
  struct Step {
    const char* name;
    void (*go)(WebKitWebView*);
    std::string address;
    json expected;
  };
  const Step steps[] = {
      {"back to the remote page", webkit_web_view_go_back, server().url("/page"), refusal("plugin:app|version")},
      {"forward to the local page", webkit_web_view_go_forward, "quolta://localhost/index.html",
       json({{"ok", "1.1.5"}})},
      {"back again", webkit_web_view_go_back, server().url("/page"), refusal("plugin:app|version")},
  };
  // Each step follows from the one before: back to the remote page, forward to the local one, and
  // back to a page that was already restored once.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    bool finished = false;
    const gulong loaded = g_signal_connect(view(), "load-changed",
                                           G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                           }),
                                           &finished);
    step.go(view());
    EXPECT_TRUE(iterate_until([&] { return finished; }));
    g_signal_handler_disconnect(view(), loaded);
    // Confirms which document is shown before judging its invocation; otherwise a step that went
    // nowhere could pass for the wrong page.
    EXPECT_EQ(run_in_page(view(), "return location.href;"), step.address);
    EXPECT_EQ(invoke("plugin:app|version"), step.expected);
  }
}

// Needs no window, since the scripts are plain text. Configuration, plug-ins and labels are the
// same for both bridges, so a difference between the scripts has to come from what each bridge
// draws for itself.
TEST(BridgeKey, DrawnAnewForEveryBridge) {
  AppConfig config;
  const std::vector<Plugin> plugins;
  auto invocation_script = [&](const Bridge& bridge) { return bridge.init_scripts("main", "main").at(1).source; };
  Bridge first(config, plugins), second(config, plugins);
  EXPECT_NE(invocation_script(first), invocation_script(second));
  // The marker in the script's template must have been replaced; left in place, it would be the
  // same text in every run.
  EXPECT_EQ(invocation_script(first).find("@INVOCATION_KEY@"), std::string::npos);
}

TEST(BridgeScripts, OrderAndWrapping) {
  AppConfig config;
  Plugin a, b;
  a.name = "a";
  a.scripts = {{"window.a = 1;", true}};
  b.name = "b";
  b.scripts = {{"window.b = 2;", false}};
  const std::vector<Plugin> plugins = {a, b};
  const auto scripts = Bridge(config, plugins).init_scripts("win", "view");
  // Four scripts of the bridge itself and one from each of the two plug-ins. A fatal check,
  // because the lines below index up to 5.
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_NE(scripts[0].source.find("__QUOLTA_DESKTOP__"), std::string::npos);
  EXPECT_NE(scripts[1].source.find("postInvocation"), std::string::npos);
  EXPECT_NE(scripts[2].source.find("\"win\""), std::string::npos);
  EXPECT_NE(scripts[2].source.find("\"view\""), std::string::npos);
  EXPECT_NE(scripts[3].source.find("runCallback"), std::string::npos);
  // Plug-in scripts follow the bridge's own, in the order of the plug-in list. Each is wrapped in
  // a function, so variables it declares with var do not become globals of the page.
  EXPECT_EQ(scripts[4].source, "(function () { window.a = 1; })();");
  EXPECT_TRUE(scripts[4].top_frame_only);
  EXPECT_EQ(scripts[5].source, "(function () { window.b = 2; })();");
  EXPECT_FALSE(scripts[5].top_frame_only);
  // The bridge's own scripts go to the top frame alone, whereas a plug-in chooses for itself: "a"
  // asks for the same and "b" does not.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(scripts[i].top_frame_only) << i;
}

}  // namespace
}  // namespace quolta::shell
