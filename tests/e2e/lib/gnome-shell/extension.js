// The test bed's window into GNOME Shell: an object on the session bus, beside the shell's
// own, that evaluates JavaScript in the shell (as the shell's Eval does in its unsafe mode,
// which 43 has no flag for) and saves screenshots. It also keeps a record of what the
// shell showed or was asked, which a scenario reads through Eval as `record`: each
// notification added to the message tray ({event: 'notification', title, body}) and each
// window that asked for attention ({event: 'demands-attention', pid, title}). Loaded only
// by the test bed's session mode; a user's session never has it.
/* exported init */
// Meta and MessageTray are for the code that Eval runs, in this module's scope.
/* eslint-disable no-unused-vars */
const { Gio, Meta, Shell, St } = imports.gi;
const Main = imports.ui.main;
const MessageTray = imports.ui.messageTray;
/* eslint-enable no-unused-vars */

const record = [];

const INTERFACE = `<node>
  <interface name="com.quolta.e2e.Shell">
    <method name="Eval">
      <arg type="s" direction="in" name="code"/>
      <arg type="b" direction="out" name="success"/>
      <arg type="s" direction="out" name="result"/>
    </method>
    <method name="Screenshot">
      <arg type="s" direction="in" name="path"/>
    </method>
  </interface>
</node>`;

class TestBed {
    Eval(code) {
        try {
            const value = eval(code);
            return [true, value === undefined ? '' : JSON.stringify(value)];
        } catch (e) {
            return [false, `${e}`];
        }
    }

    ScreenshotAsync([path], invocation) {
        const file = Gio.File.new_for_path(path);
        let stream;
        try {
            stream = file.replace(null, false, Gio.FileCreateFlags.NONE, null);
        } catch (e) {
            invocation.return_error_literal(Gio.IOErrorEnum, Gio.IOErrorEnum.FAILED, `${e}`);
            return;
        }
        new Shell.Screenshot().screenshot(false, stream, (screenshot, result) => {
            try {
                screenshot.screenshot_finish(result);
                stream.close(null);
                invocation.return_value(null);
            } catch (e) {
                invocation.return_error_literal(Gio.IOErrorEnum, Gio.IOErrorEnum.FAILED, `${e}`);
            }
        });
    }
}

class Extension {
    enable() {
        // Nothing moves on its own: a banner is where it shows, a window where it was put.
        St.Settings.get().inhibit_animations();
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new TestBed());
        this._object.export(Gio.DBus.session, '/com/quolta/e2e/Shell');
        const noteNotification = n => record.push({ event: 'notification', title: n.title, body: n.bannerBodyText });
        Main.messageTray.connectObject('source-added', (tray, source) => {
            source.connectObject('notification-added', (s, notification) => {
                noteNotification(notification);
                notification.connectObject('updated', () => noteNotification(notification), this);
            }, this);
        }, this);
        const noteAttention = (display, window) =>
            record.push({ event: 'demands-attention', pid: window.get_pid(), title: window.get_title() });
        global.display.connectObject('window-demands-attention', noteAttention,
            'window-marked-urgent', noteAttention, this);
    }

    disable() {
        Main.messageTray.disconnectObject(this);
        global.display.disconnectObject(this);
        this._object.unexport();
        this._object = null;
        St.Settings.get().uninhibit_animations();
    }
}

function init() {
    return new Extension();
}
