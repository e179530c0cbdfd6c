#!/usr/bin/env python3
"""The update demo's download server: offers the files of a directory on 127.0.0.1.

    update_demo_server.py DIRECTORY PORT_FILE

Serves GET /NAME from DIRECTORY on an ephemeral port, which it writes to
PORT_FILE once it listens. Files go out slowly (64 KB a second), so that a
download of a few hundred kilobytes can be watched as it progresses. Each request
is logged on standard output as "GET /NAME STATUS BYTES". The server ends on
SIGTERM, and by itself after IDLE_SECONDS without a request, so that a demo
that dies cannot leave it behind.
"""
import http.server
import os
import signal
import sys
import threading
import time

CHUNK = 16384
CHUNK_PAUSE_SECONDS = 0.25
IDLE_SECONDS = 600


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.last_request = time.monotonic()
        name = self.path.split("?", 1)[0].lstrip("/")
        path = os.path.join(self.server.directory, name)
        if "/" in name or not name or not os.path.isfile(path):
            self.send_error(404)
            self.report(404, 0)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for offset in range(0, len(data), CHUNK):
                self.wfile.write(data[offset:offset + CHUNK])
                self.wfile.flush()
                time.sleep(CHUNK_PAUSE_SECONDS)
        except (BrokenPipeError, ConnectionResetError):
            return
        self.report(200, len(data))

    def report(self, status, size):
        print("GET /%s %d %d" % (self.path.lstrip("/"), status, size), flush=True)

    def log_message(self, *args):
        pass


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.directory = argv[1]
    server.last_request = time.monotonic()
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())

    def stop_when_idle():
        while time.monotonic() - server.last_request < IDLE_SECONDS:
            time.sleep(5)
        server.shutdown()

    threading.Thread(target=stop_when_idle, daemon=True).start()
    with open(argv[2] + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(argv[2] + ".tmp", argv[2])
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
