#!/usr/bin/env python3
"""A loopback HTTPS server for tests.

Listens on 127.0.0.1 on a free port with a certificate made at start by
openssl, signed by a throw-away certificate authority. Everything it shares
with the test goes through files in its state folder:

  ca.pem          the authority to trust (libcurl's CA file, CURL_CA_BUNDLE)
  port            the port, written once the server listens
  fixtures/       GET and HEAD answer with fixtures/<path> (query ignored)
  rules.json      read afresh for every request: {"rules": [{"path": "/x"
                  or "*", "delay_ms": 0, "status": 500, "body": "...",
                  "drop": false}]}; the first rule whose path matches holds
  requests.jsonl  one JSON line per request, written before it is answered:
                  {"method", "path", "headers": [[name, value]...],
                  "body_base64"}

A POST without a fixture is answered 200 with "{}". The server ends when its
parent process is gone.
"""

import argparse
import base64
import http.server
import json
import os
import posixpath
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

OPENSSL = "/usr/bin/openssl"


def run_openssl(state, arguments):
    subprocess.run([OPENSSL] + arguments, cwd=state, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(state):
    run_openssl(state, ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2",
                        "-subj", "/CN=Tovrin loopback test authority"])
    run_openssl(state, ["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", "server-key.pem", "-out", "server.csr",
                        "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"])
    run_openssl(state, ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                        "-CAcreateserial", "-out", "server.pem", "-days", "2",
                        "-copy_extensions", "copyall"])


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, path)


class State:
    def __init__(self, folder):
        self.folder = folder
        self.fixtures = os.path.join(folder, "fixtures")
        self.log_lock = threading.Lock()

    def rule_for(self, path):
        try:
            with open(os.path.join(self.folder, "rules.json"), encoding="utf-8") as file:
                rules = json.load(file).get("rules", [])
        except (OSError, ValueError):
            return {}
        for rule in rules:
            if rule.get("path") in ("*", path):
                return rule
        return {}

    def record(self, entry):
        line = json.dumps(entry, separators=(",", ":")) + "\n"
        with self.log_lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as file:
                file.write(line)
                file.flush()

    def fixture(self, path):
        relative = posixpath.normpath(urllib.parse.unquote(path)).lstrip("/")
        if relative in ("", ".") or relative.startswith(".."):
            return None
        full = os.path.join(self.fixtures, relative)
        if not os.path.isfile(full):
            return None
        with open(full, "rb") as file:
            return file.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TovrinTestServer"

    def log_message(self, *arguments):
        pass

    def answer(self, send_body):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = urllib.parse.urlsplit(self.path).path
        state.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_base64": base64.b64encode(body).decode("ascii"),
        })
        rule = state.rule_for(path)
        delay = rule.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if rule.get("drop"):
            self.close_connection = True
            self.connection.close()
            return
        status = rule.get("status")
        content = rule.get("body")
        content = content.encode("utf-8") if content is not None else None
        if status is None or content is None:
            fixture = state.fixture(path) if self.command in ("GET", "HEAD") else None
            if status is None:
                status = 200 if (fixture is not None or self.command == "POST") else 404
            if content is None:
                content = fixture if fixture is not None else (b"{}" if self.command == "POST" else b"")
        self.send_response(status)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if send_body:
            self.wfile.write(content)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def do_POST(self):
        self.answer(True)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state, context):
        self.state = state
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # stalls in it holds up nobody else.
        request.settimeout(30)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--parent", type=int, required=True)
    options = parser.parse_args()

    state = State(options.state)
    os.makedirs(state.fixtures, exist_ok=True)
    make_certificates(options.state)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(options.state, "server.pem"),
                            os.path.join(options.state, "server-key.pem"))
    server = Server(state, context)
    threading.Thread(target=watch_parent, args=(options.parent,), daemon=True).start()
    write_atomically(os.path.join(options.state, "port"), str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
