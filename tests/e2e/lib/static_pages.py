#!/usr/bin/python3
"""Serves the files of one folder on 127.0.0.1, over HTTPS when given a certificate.

Prints "port N" once it accepts connections, then "connection" for every connection it
accepts (before any TLS handshake, so a client that gives up on the certificate is counted
too) and one line a request ("GET /path") on standard output. Every answer is "no-store",
so a reload always reaches the server.

Usage: static_pages.py FOLDER [--port N] [--cert PEM --key PEM]
"""
import argparse
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_request(self, code="-", size="-"):
        print(f"{self.command} {self.path}", flush=True)

    def log_message(self, format, *args):
        # Errors (a failed handshake, a broken request) go to standard error.
        print(format % args, file=sys.stderr, flush=True)


class Server(http.server.ThreadingHTTPServer):
    tls = None

    def get_request(self):
        connection, address = self.socket.accept()
        print("connection", flush=True)
        if self.tls:
            # Shaken hands in the request's own thread, on its first read.
            connection = self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    handler = functools.partial(Handler, directory=options.folder)
    server = Server(("127.0.0.1", options.port), handler)
    if options.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(options.cert, options.key)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
