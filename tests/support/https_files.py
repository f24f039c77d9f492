#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 with the given certificate and key.

Usage: https_files.py DIR PORT CERT KEY [LIFETIME_SECONDS]
Prints "ready" once it accepts connections; ends by itself after the lifetime.
"""
import functools
import http.server
import ssl
import sys
import threading

ROOT, PORT, CERT, KEY = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
LIFETIME = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), functools.partial(Handler, directory=ROOT))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(LIFETIME, server.shutdown).start()
print("ready", flush=True)
server.serve_forever()
