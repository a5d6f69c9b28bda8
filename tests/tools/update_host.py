#!/usr/bin/env python3
"""A small HTTPS update host for the update checker's tests.

Usage: update_host.py CERT KEY DOCROOT

Serves the files of DOCROOT over HTTPS on 127.0.0.1 (a port the system chooses, printed as the
first line of standard output). DOCROOT/_routes.json, read again on every request, changes how a
path is answered:
  {"/upgrade/x/x.exe": {"status": 404}}             another status, no body
  {"...": {"redirect": "http://127.0.0.1:1/x"}}     a 302 to that address
  {"...": {"no_length": true}}                      the body without Content-Length
  {"...": {"truncate": 100}}                        full Content-Length, only 100 bytes sent
  {"...": {"chunk": 4096, "delay": 0.05}}           the body in pieces with a pause after each
Every request's path is appended to DOCROOT/_requests.log.
"""
import http.server
import json
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.docroot
        with open(os.path.join(root, "_requests.log"), "a") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(root, "_routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {})
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in route:
            self.send_response(route["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        local = os.path.normpath(os.path.join(root, self.path.lstrip("/")))
        if not local.startswith(root + os.sep) or not os.path.isfile(local):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(local, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if not route.get("no_length"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "truncate" in route:
            body = body[: route["truncate"]]
        chunk = route.get("chunk", len(body) or 1)
        delay = route.get("delay", 0)
        try:
            for start in range(0, len(body), chunk):
                self.wfile.write(body[start : start + chunk])
                self.wfile.flush()
                if delay:
                    time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    cert, key, docroot = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.docroot = os.path.realpath(docroot)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
