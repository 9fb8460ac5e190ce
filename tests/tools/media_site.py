#!/usr/bin/env python3
"""A small web site for the real-browser test: serves the files of one folder
from 127.0.0.1 with byte ranges, as a media server does. A file whose name
starts with "slow" sends its first SLOW_BYTES bytes of each answer and then
holds the connection open without sending more, so that the browser is left
with half of it. "slow-sent" answers "yes" once a held answer has sent its part. A request
for "done?RESULTS" writes RESULTS to the file
"done" of the state folder; "close" answers "yes" once the state folder
holds a file "close". Prints the port it listens on, then serves until
killed.

Usage: media_site.py SITE_FOLDER STATE_FOLDER"""

import http.server
import os
import re
import socketserver
import sys
import threading
import time

SLOW_BYTES = 65536
SLOW_SENT = threading.Event()
TYPES = {
    ".html": "text/html", ".mp4": "video/mp4", ".webm": "video/webm", ".flv": "video/x-flv",
    ".mp3": "audio/mpeg", ".wav": "audio/wav", ".swf": "application/x-shockwave-flash",
    ".js": "text/javascript", ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t",
    ".mpd": "application/dash+xml", ".m4s": "video/iso.segment",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("site: %s %s\n" % (self.requestline, self.headers.get("Range", "")))

    def do_GET(self):
        name, _, query = self.path.partition("?")
        name = name.lstrip("/")
        if name == "slow-sent":
            # Whether a held answer has sent all it will.
            answer = b"yes" if SLOW_SENT.is_set() else b"no"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        if name == "close":
            # Whether the test lets the page close the browser (the file
            # "close" of the state folder exists).
            answer = b"yes" if os.path.exists(os.path.join(STATE, "close")) else b"no"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        if name == "done":
            with open(os.path.join(STATE, "done.tmp"), "w") as f:
                f.write(query)
            os.replace(os.path.join(STATE, "done.tmp"), os.path.join(STATE, "done"))
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(ROOT, name)
        if "/" in name or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        first, last, status = 0, len(data) - 1, 200
        m = re.match(r"bytes=(\d*)-(\d*)$", self.headers.get("Range", ""))
        if m and data:
            if m.group(1):
                first = int(m.group(1))
                if m.group(2):
                    last = min(int(m.group(2)), len(data) - 1)
            else:
                first = max(0, len(data) - int(m.group(2)))
            if first >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        body = data[first:last + 1]
        self.send_response(status)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Cache-Control", "max-age=86400")
        self.send_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        self.end_headers()
        if name.startswith("slow"):
            self.wfile.write(body[:SLOW_BYTES])
            self.wfile.flush()
            SLOW_SENT.set()
            while True:  # never finishes: the browser keeps what it got
                time.sleep(1)
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    ROOT, STATE = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
