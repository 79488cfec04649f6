"""A loopback HTTPS server for the model download tests and benchmark.

It listens on 127.0.0.1 with a port chosen by the system and a self-signed certificate made
for the run, and answers each path by a route that the test sets:

    {"kind": "file", "size": 1000}                      body of `size` pattern bytes
    {"kind": "file", "path": "/tmp/x.bin"}              body read from a file, streamed
        "length": false                                 send no Content-Length (body ends at close)
        "chunks": [400, 400, 200], "pause": 0.2         send in these pieces, pausing between them
        "hold": "name"                                  after the first piece, wait for release(name)
        "close_after": 300                              send only this many bytes, then close
        "stall_after": 300                              send this many bytes, then go silent
    {"kind": "chunked", "size": 1000}                   HTTP/1.1 chunked body of pattern bytes, with a trailer
    {"kind": "status", "code": 404}                     that status with a short text body
    {"kind": "redirect", "location": "{base}/other"}    302 to the location; {base} is this server
    {"kind": "stall_head"}                              read the request, never answer

Use it in-process (`with HttpsServer(tmp_path) as server:`) or as a subprocess:
`python3 https_server.py WORKDIR` prints one JSON line {"base": ..., "ca_file": ...} and then
reads commands from standard input, one a line, each answered by one JSON line:
    route <path> <route JSON>     set a route                          -> {"ok": true}
    release <name>                let a held response go on            -> {"ok": true}
    requests                      the paths requested so far           -> ["/a", ...]
It stops at the end of its input.
"""
import http.server
import json
import pathlib
import ssl
import subprocess
import sys
import threading
import time

PATTERN = bytes(range(256))


def pattern_bytes(size, offset=0):
    """Byte i of a pattern body is i % 256, so a client can check every byte it kept."""
    start = offset % len(PATTERN)
    whole, rest = divmod(start + size, len(PATTERN))
    return (PATTERN * whole + PATTERN[:rest])[start:]


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1; it is its own CA, so clients trust exactly it."""
    folder = pathlib.Path(folder)
    cert, key = folder / "server-cert.pem", folder / "server-key.pem"
    if not cert.exists():
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             "-keyout", str(key), "-out", str(cert)],
            check=True, capture_output=True, timeout=60)
    return cert, key


class _Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: every response closes its connection, so a body without a length ends at close.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        with server.lock:
            server.requests.append(self.path)
            route = server.routes.get(self.path)
        if route is None:
            route = {"kind": "status", "code": 404}
        try:
            getattr(self, "_serve_" + route["kind"])(route)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def _serve_status(self, route):
        body = b"no such thing\n"
        self.send_response(route["code"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _serve_chunked(self, route):
        # Written by hand: the handler speaks HTTP/1.0, which has no chunked transfer coding.
        size = route["size"]
        self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n"
                         b"Connection: close\r\n\r\n")
        for offset in range(0, size, 300):
            piece = pattern_bytes(min(300, size - offset), offset)
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\nX-Checksum: none\r\n\r\n")
        self.close_connection = True

    def _serve_redirect(self, route):
        self.send_response(route.get("code", 302))
        self.send_header("Location", route["location"].replace("{base}", self.server.owner.base))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _serve_stall_head(self, route):
        self.server.owner.stopping.wait()

    def _serve_file(self, route):
        owner = self.server.owner
        if "path" in route:
            size = pathlib.Path(route["path"]).stat().st_size
            source = open(route["path"], "rb")
        else:
            size = route["size"]
            source = None
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if route.get("length", True):
            self.send_header("Content-Length", str(size))
        self.end_headers()

        limit = size
        for key in ("close_after", "stall_after"):
            if key in route:
                limit = min(limit, route[key])
        pieces = list(route.get("chunks", []))
        sent = 0
        first = True
        try:
            while sent < limit:
                piece = min(pieces.pop(0) if pieces else 256 * 1024, limit - sent)
                data = source.read(piece) if source else pattern_bytes(piece, sent)
                if not data:
                    break
                self.wfile.write(data)
                sent += len(data)
                if first and "hold" in route:
                    owner.held(route["hold"]).wait()
                first = False
                if route.get("pause") and sent < limit:
                    time.sleep(route["pause"])
        finally:
            if source:
                source.close()
        if "stall_after" in route:
            owner.stopping.wait()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


class HttpsServer:
    """A running server; `base` is its address, `ca_file` the certificate to trust."""

    def __init__(self, workdir, routes=None, tls=True):
        self.routes = dict(routes or {})
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self._holds = {}
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.owner = self
        port = self._server.server_address[1]
        self.ca_file = None
        if tls:
            cert, key = make_certificate(workdir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
            self.ca_file = str(cert)
        self.base = f"{'https' if tls else 'http'}://127.0.0.1:{port}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self.stopping.set()
        for event in list(self._holds.values()):
            event.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def held(self, name):
        with self.lock:
            return self._holds.setdefault(name, threading.Event())

    def release(self, name):
        self.held(name).set()

    def set_route(self, path, route):
        with self.lock:
            self.routes[path] = route

    def requested(self):
        with self.lock:
            return list(self.requests)


def _serve_commands(workdir):
    with HttpsServer(workdir) as server:
        print(json.dumps({"base": server.base, "ca_file": server.ca_file}), flush=True)
        for line in sys.stdin:
            command, _, rest = line.strip().partition(" ")
            if command == "route":
                path, _, route = rest.partition(" ")
                server.set_route(path, json.loads(route))
                reply = {"ok": True}
            elif command == "release":
                server.release(rest)
                reply = {"ok": True}
            elif command == "requests":
                reply = server.requested()
            else:
                reply = {"ok": False, "error": f"unknown command {command!r}"}
            print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    _serve_commands(sys.argv[1])
