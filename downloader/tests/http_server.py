#!/usr/bin/env python3
"""A local HTTP server of generated files for the download tests and benchmark.

    http_server.py start STATE   serve in the background on 127.0.0.1 (ephemeral
                                 port); write "PORT PID" to STATE
    http_server.py stop STATE    stop the server that STATE names
    http_server.py run           serve in the foreground; print the port

GET /file/SIZE/NAME[?...] answers SIZE bytes; byte i is (i + seed) % 251 with
seed = the sum of NAME's UTF-8 bytes % 251, so each name has its own content
and a shifted or reordered block shows. Every other path answers 404. The
server stops by itself after IDLE_SECONDS without a request or MAX_SECONDS in
all, so a test run that dies cannot leave it behind.
"""
import http.server
import os
import signal
import socket
import sys
import threading
import time

PATTERN_PERIOD = 251
CHUNK = PATTERN_PERIOD * 256
# Twice a chunk, so every start offset in the period has a whole chunk after it.
PATTERN = bytes(i % PATTERN_PERIOD for i in range(2 * CHUNK))
IDLE_SECONDS = 600
MAX_SECONDS = 3600


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.last_request = time.monotonic()
        path = self.path.split("?", 1)[0]
        parts = path.split("/", 3)
        if len(parts) != 4 or parts[1] != "file" or not parts[2].isdigit() or not parts[3]:
            self.send_error(404)
            return
        size = int(parts[2])
        seed = sum(parts[3].encode("utf-8")) % PATTERN_PERIOD
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        offset = 0
        while offset < size:
            count = min(CHUNK, size - offset)
            start = (offset + seed) % PATTERN_PERIOD
            try:
                self.wfile.write(PATTERN[start:start + count])
            except (BrokenPipeError, ConnectionResetError):
                return
            offset += count

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.last_request = time.monotonic()


def stop_when_unused(server):
    started = time.monotonic()
    while True:
        time.sleep(5)
        now = time.monotonic()
        if now - server.last_request > IDLE_SECONDS or now - started > MAX_SECONDS:
            server.shutdown()
            return


def serve(server):
    threading.Thread(target=stop_when_unused, args=(server,), daemon=True).start()
    server.serve_forever()


def start(state):
    server = Server()
    port = server.server_address[1]
    pid = os.fork()
    if pid == 0:
        # Detached from CTest's pipes, or CTest would wait for the server's end.
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        serve(server)
        os._exit(0)
    server.socket.close()
    with open(state, "w") as out:
        out.write(f"{port} {pid}\n")
    print(f"serving on 127.0.0.1:{port}")


def stop(state):
    try:
        with open(state) as source:
            port, pid = (int(field) for field in source.read().split())
    except (OSError, ValueError):
        return
    os.remove(state)
    # Only our own server: the pid may have been reused after it stopped by itself.
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as source:
            if os.path.basename(__file__).encode() not in source.read():
                return
        os.kill(pid, signal.SIGTERM)
    except (OSError, ProcessLookupError):
        pass


def run():
    server = Server()
    print(server.server_address[1], flush=True)
    serve(server)


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "start" and len(sys.argv) == 3:
        start(sys.argv[2])
    elif command == "stop" and len(sys.argv) == 3:
        stop(sys.argv[2])
    elif command == "run" and len(sys.argv) == 2:
        run()
    else:
        sys.exit(__doc__)
