"""Runs a program in a network of its own, where the web-font service misbehaves in one chosen way.

    unshare --user --map-root-user --net --mount /usr/bin/python3 private_network.py FAULT STATE -- PROGRAM...

Run as the first process of fresh user, network and mount namespaces (see `wrapper`), it brings up
loopback, makes the font service's two host names point where FAULT says, starts the fake font host
there, runs PROGRAM and ends with its status (a SIGTERM is passed on). Nothing leaves the namespace:
it has no route to any other network, and the names the program looks up resolve from the hosts
file written here or not at all.

FAULT:
  none    no name resolves and nothing answers: the service simply cannot be had (the floor)
  drop    the names point into a network whose packets vanish (an interface nothing reads)
  stall   a host on loopback accepts every connection and never says a word
  proxy   no name resolves; https_proxy names a proxy on loopback that accepts and never answers
  slow    a host on loopback with a certificate the namespace trusts, which holds every request
          until the file STATE/release exists, then serves a style sheet and its font

STATE is a folder; the fake host keeps `state.json` there: {"held": connections accepted and not
answered, "answered": requests answered, "started": when PROGRAM was started, on the monotonic
clock}.
"""
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

FONT_HOSTS = ("fonts.googleapis.com", "fonts.gstatic.com")
DROP_ADDRESS = "10.9.9.2"
# Not a loopback address: WebKit does not fetch a public name's content from loopback.
HOST_ADDRESS = "10.9.8.2"
PROXY_PORT = 3128
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
HERE = Path(__file__).resolve().parent


def wrapper(fault, state):
    """The command line that runs a program behind `fault`; the program's own arguments follow it."""
    # Root needs no user namespace for the others, and cannot make one inside a chroot.
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    return ["unshare", *user, "--net", "--mount", sys.executable or "/usr/bin/python3",
            str(HERE / "private_network.py"), fault, str(state), "--"]


def environment(fault):
    """What the program's environment needs for `fault` (the proxy's address)."""
    if fault != "proxy":
        return {}
    address = f"http://127.0.0.1:{PROXY_PORT}"
    return {"https_proxy": address, "http_proxy": address, "no_proxy": ""}


class State:
    def __init__(self, folder):
        self.path = Path(folder) / "state.json"
        self.lock = threading.Lock()
        self.values = {"held": 0, "answered": 0}
        self.write()

    def add(self, key, amount=1):
        with self.lock:
            self.values[key] += amount
            self.write()

    def set(self, key, value):
        with self.lock:
            self.values[key] = value
            self.write()

    def write(self):
        temporary = self.path.with_suffix(".tmp")
        temporary.write_text(json.dumps(self.values))
        temporary.replace(self.path)


def run(*args):
    subprocess.run(args, check=True)


def point_font_hosts_at(address, folder):
    hosts = Path(folder) / "hosts"
    lines = ["127.0.0.1 localhost", "::1 localhost"]
    if address:
        lines.append(f"{address} {' '.join(FONT_HOSTS)}")
    hosts.write_text("\n".join(lines) + "\n")
    run("mount", "--bind", str(hosts), "/etc/hosts")


def hold_connections(address, port, state):
    """Accepts every connection and keeps it open without reading or writing a byte."""
    listener = socket.create_server((address, port), backlog=64)
    held = []

    def serve():
        while True:
            connection, _ = listener.accept()
            held.append(connection)
            state.add("held")

    threading.Thread(target=serve, daemon=True).start()


def make_trusted_certificate(folder):
    """A certificate authority the namespace trusts alone, and the font hosts' certificate from it."""
    folder = Path(folder)
    ca_key, ca, key, request, certificate = (folder / name for name in (
        "ca.key", "ca.pem", "host.key", "host.csr", "host.pem"))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=Quillbox test authority",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                    "-subj", f"/CN={FONT_HOSTS[0]}"], **quiet)
    extensions = folder / "host.ext"
    extensions.write_text("subjectAltName=" + ",".join(f"DNS:{host}" for host in FONT_HOSTS) +
                          "\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", certificate, "-days", "2", "-extfile", extensions], **quiet)
    run("mount", "--bind", str(ca), "/etc/ssl/certs/ca-certificates.crt")
    return certificate, key


STYLE_SHEET = """@font-face {
  font-family: 'DM Sans';
  font-style: normal;
  font-weight: 400 700;
  font-display: swap;
  src: url(https://fonts.gstatic.com/s/dmsans/test.ttf) format('truetype');
}
"""


def serve_slowly(folder, state):
    certificate, key = make_trusted_certificate(folder)
    release = Path(folder) / "release"
    font = Path(FONT_FILE).read_bytes()

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            state.add("held")
            while not release.exists():
                time.sleep(0.05)
            state.add("held", -1)
            if self.path.startswith("/css2"):
                body, kind = STYLE_SHEET.encode(), "text/css; charset=utf-8"
            else:
                body, kind = font, "font/ttf"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(body)
            state.add("answered")

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer((HOST_ADDRESS, 443), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    fault, folder, program = sys.argv[1], sys.argv[2], sys.argv[4:]
    state = State(folder)
    run("ip", "link", "set", "lo", "up")
    run("ip", "address", "add", f"{HOST_ADDRESS}/32", "dev", "lo")
    if fault == "none":
        point_font_hosts_at(None, folder)
    elif fault == "drop":
        # An interface whose packets nobody reads: a connection's packets go out and are never seen again.
        run("ip", "tuntap", "add", "dev", "fontnet", "mode", "tun")
        run("ip", "address", "add", "10.9.9.1/24", "dev", "fontnet")
        run("ip", "link", "set", "fontnet", "up")
        point_font_hosts_at(DROP_ADDRESS, folder)
    elif fault == "stall":
        point_font_hosts_at(HOST_ADDRESS, folder)
        hold_connections(HOST_ADDRESS, 443, state)
    elif fault == "proxy":
        point_font_hosts_at(None, folder)
        hold_connections("127.0.0.1", PROXY_PORT, state)
    elif fault == "slow":
        point_font_hosts_at(HOST_ADDRESS, folder)
        serve_slowly(folder, state)
    else:
        sys.exit(f"unknown fault {fault}")
    child = subprocess.Popen(program)
    state.set("started", time.monotonic())
    signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
    status = child.wait()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
