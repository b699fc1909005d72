#!/usr/bin/python3
"""The service's pages for a scenario on web notifications, over HTTPS as the service has
them (notifications are only for the service's own https origins).

  notification_pages.py --cert FILE --key FILE --go FILE [--port 443]

Prints "port N" once it listens on 127.0.0.1:N, then one JSON line a request:
{"method", "path"}.

  /notify      a page that reports the permission it has (GET /permission-known/<state>),
               asks for the permission to notify (GET /permission/<answer>),
               then asks GET /go every 0.2 s until it answers 200 (once the file --go
               names exists) and shows one notification, "Quolta reminder"; clicking the
               notification sets the page's title to "clicked" and sends GET /clicked.
               GET /shown reports that the notification has shown, GET /error/<name>
               that showing it failed.
  /go          200 once the file --go names exists, 204 before
  anything else (the page's reports) 204
"""
import argparse
import json
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"""<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>waiting</title>
<script>
const report = path => fetch(path, { cache: 'no-store' });
async function waitForGo() {
  for (;;) {
    const answer = await fetch('/go', { cache: 'no-store' });
    if (answer.status === 200) return;
    await new Promise(resolve => setTimeout(resolve, 200));
  }
}
addEventListener('load', async () => {
  await report('/permission-known/' + Notification.permission);
  const permission = await Notification.requestPermission();
  await report('/permission/' + permission);
  await waitForGo();
  const notification = new Notification('Quolta reminder', { body: 'Read the saved article' });
  notification.onshow = () => report('/shown');
  notification.onerror = () => report('/error/show');
  notification.onclick = () => {
    document.title = 'clicked';
    report('/clicked');
  };
  window.keptNotification = notification;
});
</script></head>
<body><h1>Reminders</h1></body>
</html>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--go", required=True)
    parser.add_argument("--port", type=int, default=443)
    options = parser.parse_args()

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            print(json.dumps({"method": "GET", "path": self.path}), flush=True)
            if self.path == "/notify":
                self.answer(200, PAGE, "text/html; charset=utf-8")
            elif self.path == "/go":
                self.answer(200 if os.path.exists(options.go) else 204)
            else:
                self.answer(204)

        def answer(self, status, body=b"", content_type=None):
            self.send_response(status)
            self.send_header("Cache-Control", "no-store")
            if content_type:
                self.send_header("Content-Type", content_type)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
