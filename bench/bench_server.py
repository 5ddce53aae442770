#!/usr/bin/python3
"""Serves the files of one folder over HTTP and HTTPS on 127.0.0.1 (ports
printed as "<http> <https>" on the first line), Content-Length framed."""
import os
import socket
import ssl
import sys
import threading

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)


def serve(conn, tls):
    try:
        if tls:
            conn = ctx.wrap_socket(conn, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        name = head.split(b" ", 2)[1].decode().lstrip("/")
        path = os.path.join(root, os.path.basename(name))
        if not os.path.isfile(path):
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        size = os.path.getsize(path)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            if tls:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    conn.sendall(block)
            else:
                conn.sendfile(f)
    except OSError:
        pass
    finally:
        conn.close()


def listen(tls):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)

    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(c, tls), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]


print(listen(False), listen(True), flush=True)
threading.Event().wait()
