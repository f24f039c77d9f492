#!/usr/bin/python3
"""A TLS server on 127.0.0.1 that records what its clients send.

Usage: tls_recorder.py PORT CERT KEY RECORD_FILE [LIFETIME_SECONDS]
Prints "ready" once it accepts connections. For each connection it prints one line:
"handshake failed: REASON" when the client ended the handshake, or "received N" after
it appended the N bytes of one HTTP request the client sent over TLS (head and body)
to RECORD_FILE. It then answers 400 and closes. Ends by itself after the lifetime.
"""
import socket
import ssl
import sys
import threading

PORT, CERT, KEY, RECORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
LIFETIME = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0


def read_request(conn):
    """One HTTP request: up to the blank line, then Content-Length bytes of body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def serve(listener, context):
    while True:
        raw, _ = listener.accept()
        raw.settimeout(10)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            print("handshake failed: %s" % e, flush=True)
            raw.close()
            continue
        try:
            request = read_request(conn)
            with open(RECORD, "ab") as f:
                f.write(request)
            print("received %d" % len(request), flush=True)
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
        except (ssl.SSLError, OSError) as e:
            print("connection failed: %s" % e, flush=True)
        finally:
            conn.close()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", PORT))
listener.listen(8)
threading.Thread(target=serve, args=(listener, context), daemon=True).start()
print("ready", flush=True)
threading.Event().wait(LIFETIME)
