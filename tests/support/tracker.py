#!/usr/bin/python3
"""A BitTorrent HTTP tracker on 127.0.0.1 for tests (compact peer lists only).

Usage: tracker.py PORT [LIFETIME_SECONDS]
/announce answers with every other peer of the same info hash and an interval of 1 s;
clients outside 127.0.0.0/8 get 403. Prints "ready" once it accepts connections, then
one line per announce: "announce <info hash hex> <port> <left> <event>".
Ends by itself after the lifetime (default 120 s).
"""
import http.server
import socket
import struct
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
LIFETIME = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
swarms = {}  # info hash -> {peer id: (ip, port)}
lock = threading.Lock()


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, fields):
        body = bencode(fields)
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        ip = self.client_address[0]
        if not ip.startswith("127."):
            return self.reply(403, {"failure reason": "loopback only"})
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/announce":
            return self.reply(404, {"failure reason": "not found"})
        query = urllib.parse.parse_qs(url.query, encoding="latin-1")
        try:
            info_hash = query["info_hash"][0].encode("latin-1")
            peer_id = query["peer_id"][0].encode("latin-1")
            port = int(query["port"][0])
        except (KeyError, ValueError):
            return self.reply(200, {"failure reason": "bad announce"})
        if len(info_hash) != 20 or not 0 < port < 65536:
            return self.reply(200, {"failure reason": "bad announce"})
        event = query.get("event", ["-"])[0] or "-"
        with lock:
            swarm = swarms.setdefault(info_hash, {})
            if event == "stopped":
                swarm.pop(peer_id, None)
            else:
                swarm[peer_id] = (ip, port)
            peers = b"".join(socket.inet_aton(a) + struct.pack(">H", p)
                             for k, (a, p) in swarm.items() if k != peer_id)
        print("announce %s %d %s %s" % (info_hash.hex(), port, query.get("left", ["?"])[0], event),
              flush=True)
        self.reply(200, {"interval": 1, "min interval": 1, "peers": peers})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", PORT), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
time.sleep(LIFETIME)
