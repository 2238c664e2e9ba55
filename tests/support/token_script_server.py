#!/usr/bin/env python3
"""A scripted HTTP(S) server on loopback for the token client's tests.

Usage: token_script_server.py SCRIPT RECORD [--host H] [--tls CERT KEY]

SCRIPT is a JSON list of answers, given to the requests in turn (the last one
again for any further request). Each answer is an object:
  status        HTTP status (200)
  body          the body text ("")
  repeat        the body this many times over (1), for oversize answers
  content_type  ("application/json")
  headers       extra [name, value] pairs
  delay         seconds to wait before answering (0)
  silent        true: never answer, hold the connection open
  drip          seconds between the body's bytes (0: all at once)
SCRIPT may instead be an object, for an authorization server that serves
several endpoints at once:
  routes      {path: [answers]}: each path's answers in turn, as above
  introspect  {path: {token: username}}: that path answers a form POST
              "token=..." as RFC 7662 introspection: {"active": true,
              "username": ...} for a listed token, {"active": false} else
A request to any other path gets 404.
RECORD gets one JSON line per request: method, path, content_type, accept
and body, written before the answer is sent. The server prints its
port on the first line of standard output once it listens.
"""
import http.server
import json
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    args = sys.argv[1:]
    script_path, record_path = args[0], args[1]
    host = "127.0.0.1"
    tls = None
    rest = args[2:]
    while rest:
        if rest[0] == "--host":
            host = rest[1]
            rest = rest[2:]
        elif rest[0] == "--tls":
            tls = (rest[1], rest[2])
            rest = rest[3:]
        else:
            raise SystemExit("unknown argument " + rest[0])
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    lock = threading.Lock()
    counter = [0]
    routes = script.get("routes", {}) if isinstance(script, dict) else None
    introspect = script.get("introspect", {}) if isinstance(script, dict) else {}
    route_counters = {}

    def pick(path):
        """The answer of a request to `path`, or None for an unknown path."""
        if routes is None:
            index = min(counter[0], len(script) - 1)
            counter[0] += 1
            return script[index]
        path = path.split("?", 1)[0]
        if path in introspect:
            token = urllib.parse.parse_qs(body_of[0]).get("token", [""])[0]
            user = introspect[path].get(token)
            answer = {"active": True, "username": user} if user else {"active": False}
            return {"body": json.dumps(answer)}
        answers = routes.get(path)
        if not answers:
            return {"status": 404, "body": "{}"}
        index = min(route_counters.get(path, 0), len(answers) - 1)
        route_counters[path] = route_counters.get(path, 0) + 1
        return answers[index]

    body_of = [""]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            self.handle_request()

        def do_POST(self):
            self.handle_request()

        def handle_request(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            with lock:
                body_of[0] = body
                answer = pick(self.path)
                with open(record_path, "a", encoding="utf-8") as record:
                    record.write(json.dumps({
                        "method": self.command,
                        "path": self.path,
                        "content_type": self.headers.get("Content-Type", ""),
                        "accept": self.headers.get("Accept", ""),
                        "body": body,
                    }) + "\n")
            if answer.get("silent"):
                time.sleep(600)
                return
            time.sleep(answer.get("delay", 0))
            payload = (answer.get("body", "") * answer.get("repeat", 1)).encode("utf-8")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", answer.get("content_type", "application/json"))
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Cache-Control", "no-store")
            for name, value in answer.get("headers", []):
                self.send_header(name, value)
            self.end_headers()
            drip = answer.get("drip", 0)
            try:
                if drip:
                    for i in range(len(payload)):
                        self.wfile.write(payload[i:i + 1])
                        self.wfile.flush()
                        time.sleep(drip)
                else:
                    self.wfile.write(payload)
            except OSError:
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    if ":" in host:
        Server.address_family = socket.AF_INET6
    server = Server((host, 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
