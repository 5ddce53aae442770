"""Scripted HTTP and HTTPS servers on 127.0.0.1 (ephemeral ports) with an
access log, and a throw-away certificate authority for the HTTPS ones."""
import gzip as gzip_module
import socket
import socketserver
import ssl
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import urlsplit, parse_qs


@dataclass
class Route:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    reason: str = ""
    delay: float = 0.0          # seconds before the response starts
    chunked: bool = False       # Transfer-Encoding: chunked
    no_length: bool = False     # neither Content-Length nor chunking: body until close
    truncate_at: int = None     # close after this many body bytes
    piece: int = 0              # send the body in pieces of this size (0: at once)
    piece_delay: float = 0.0    # pause between pieces
    gzip: bool = False          # Content-Encoding: gzip
    stall: bool = False         # accept and never answer


@dataclass
class Hit:
    method: str
    path: str
    query: dict
    target: str
    headers: dict
    time: float


REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found", 304: "Not Modified",
           404: "Not Found", 500: "Internal Server Error"}


class ScriptedServer:
    """routes: path -> Route, or a callable(hit) -> Route. Unknown paths get 404."""

    def __init__(self, tls_context=None):
        self.routes = {}
        self.log = []
        self._lock = threading.Lock()
        self._tls = tls_context
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                outer._serve(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def scheme(self):
        return "https" if self._tls else "http"

    def url(self, path=""):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def base(self):
        return self.url("")

    def hits(self, path=None):
        with self._lock:
            return [h for h in self.log if path is None or h.path == path]

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    # -- serving
    def _serve(self, sock):
        sock.settimeout(30)
        try:
            if self._tls:
                sock = self._tls.wrap_socket(sock, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                head += chunk
                if len(head) > 65536:
                    return
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
            parts = urlsplit(target)
            hit = Hit(method, parts.path, parse_qs(parts.query, keep_blank_values=True), target, headers,
                      time.time())
            with self._lock:
                self.log.append(hit)
            route = self.routes.get(parts.path)
            if callable(route):
                route = route(hit)
            if route is None:
                route = Route(status=404, body=b"not found")
            self._respond(sock, route)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _respond(self, sock, r: Route):
        if r.stall:
            time.sleep(60)
            return
        if r.delay:
            time.sleep(r.delay)
        body = gzip_module.compress(r.body, mtime=0) if r.gzip else r.body
        head = [f"HTTP/1.1 {r.status} {r.reason or REASONS.get(r.status, 'Status')}"]
        hdrs = dict(r.headers)
        if r.gzip:
            hdrs.setdefault("Content-Encoding", "gzip")
        if r.chunked:
            hdrs["Transfer-Encoding"] = "chunked"
        elif not r.no_length:
            hdrs.setdefault("Content-Length", str(len(body)))
        hdrs.setdefault("Connection", "close")
        head += [f"{k}: {v}" for k, v in hdrs.items()]
        sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        payload = body
        if r.chunked:
            step = r.piece or max(1, len(body))
            payload = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + step]), body[i:i + step])
                               for i in range(0, len(body), step)) + b"0\r\n\r\n"
        if r.truncate_at is not None:
            payload = payload[:r.truncate_at]
        if r.piece and not r.chunked:
            for i in range(0, len(payload), r.piece):
                sock.sendall(payload[i:i + r.piece])
                if r.piece_delay:
                    time.sleep(r.piece_delay)
        else:
            sock.sendall(payload)
        if isinstance(sock, ssl.SSLSocket) and r.truncate_at is None:
            try:
                sock.unwrap()  # close notification
            except (OSError, ssl.SSLError):
                pass


class TestCA:
    """A throw-away CA (made with openssl) and server certificates it signs."""

    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.key = folder / "ca.key"
        self.cert = folder / "ca.pem"
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                      "-days", "2", "-subj", "/CN=Launcher Test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _openssl(self, *args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=120)

    def server_cert(self, name, hosts=("127.0.0.1", "localhost"), days=2, expired=False):
        """Returns (cert, key) paths for a server certificate valid for hosts."""
        key = self.folder / f"{name}.key"
        csr = self.folder / f"{name}.csr"
        cert = self.folder / f"{name}.pem"
        ext = self.folder / f"{name}.ext"
        san = ",".join(("IP:" if h.replace(".", "").isdigit() else "DNS:") + h for h in hosts)
        ext.write_text(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={hosts[0]}")
        if expired:
            # `openssl ca` takes explicit dates: validity ended in 2020.
            db = self.folder / f"{name}.db"
            db.mkdir(exist_ok=True)
            (db / "index.txt").write_text("")
            (db / "serial").write_text("1000\n")
            cfg = db / "ca.cnf"
            cfg.write_text(f"[ca]\ndefault_ca=d\n[d]\ndatabase={db}/index.txt\nserial={db}/serial\n"
                           f"new_certs_dir={db}\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
                           "[p]\ncommonName=supplied\n")
            self._openssl("ca", "-batch", "-config", cfg, "-cert", self.cert, "-keyfile", self.key, "-in", csr,
                          "-out", cert, "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
                          "-extfile", ext, "-notext")
        else:
            self._openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
                          "-out", cert, "-days", str(days), "-extfile", ext)
        return cert, key

    def tls_context(self, name="server", **kw):
        cert, key = self.server_cert(name, **kw)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        return ctx


def free_port():
    """A port with nothing listening (for refused-connection cases)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
