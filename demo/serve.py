#!/usr/bin/env python3
"""The demo web app's server: serves demo/webapp on 127.0.0.1 at a free port.

Prints the port on its first line. A request for /rendered (which the page
makes once it has drawn what the bridge gave it) is noted by creating the
file named as the second argument, so the demo script knows when to take its
screenshot.
"""
import http.server
import os
import sys

root, marker = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def do_GET(self):
        if self.path.startswith("/rendered"):
            open(marker, "w").close()
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
