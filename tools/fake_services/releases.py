"""The release server: an index for this machine's AppImage and two builds of a small test program.

Each build is a shell program (an AppImage is just an executable file to the updater) that, when
started, writes "started VERSION" to $HOME/relaunched and exits. It is padded to a few megabytes so
a download reports progress more than once.

Modes (--release-mode):
  good        both builds listed with their digests; the newer one is offered
  bad-digest  the newer build is listed with a digest that is not its own
  stall       the first download of a build stops before its last byte, prints "stalled PATH" and
              waits until the client goes away; later downloads are served whole
"""

import hashlib
import json
import platform
import threading

VERSIONS = ("1.28.0", "1.29.0")
PADDING = 3 * 1000 * 1000


class Reply:
    """An answer as the server sends it; `writer`, when set, writes the body in place of `body`."""

    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = headers or []
        self.writer = None


def build(version):
    head = ("#!/bin/sh\n"
            "# test build %s\n"
            "printf 'started %s\\n' >> \"$HOME/relaunched\"\n"
            "exit 0\n" % (version, version)).encode()
    # A comment line the shell never reaches: it only makes the download long enough to report on.
    return head + b"#" + b"x" * (PADDING - len(head) - 2) + b"\n"


def triple():
    return "aarch64-unknown-linux-gnu" if platform.machine() in ("aarch64", "arm64") else "x86_64-unknown-linux-gnu"


class Releases:
    def __init__(self, mode):
        self.mode = mode
        self.builds = {v: build(v) for v in VERSIONS}
        self.stalled = False
        self.lock = threading.Lock()

    def package(self, version):
        digest = hashlib.sha256(self.builds[version]).hexdigest()
        if self.mode == "bad-digest" and version == VERSIONS[-1]:
            digest = hashlib.sha256(b"another build").hexdigest()
        return {"architecture": "x86_64", "variant": "full", "fileType": "appImage", "targetTriple": triple(),
                "download": "/builds/Torvo_CLI-%s.AppImage" % version, "sha256": digest,
                "size": len(self.builds[version])}

    def index(self, req):
        body = {"supported": [{"architecture": "x86_64", "variant": "full", "fileType": "appImage",
                               "targetTriple": triple()}],
                "versions": [{"version": v, "packages": [self.package(v)]} for v in VERSIONS]}
        return Reply(200, json.dumps(body), [("content-type", "application/json")])

    def download(self, req):
        name = req.path.rpartition("/")[2]
        for v in VERSIONS:
            if name == "Torvo_CLI-%s.AppImage" % v:
                body = self.builds[v]
                break
        else:
            return Reply(404, "no such build")
        with self.lock:
            stall = self.mode == "stall" and not self.stalled
            self.stalled = self.stalled or stall
        reply = Reply(200, body, [("content-type", "application/octet-stream")])
        if stall:
            reply.writer = lambda handler: self.write_stalled(handler, body, req.path)
        return reply

    @staticmethod
    def write_stalled(handler, body, path):
        handler.wfile.write(body[:-1])
        handler.wfile.flush()
        print("stalled %s" % path, flush=True)
        # Held until the client goes away: its read of the last byte never ends.
        try:
            handler.rfile.read(1)
        except OSError:
            pass
        handler.close_connection = True

    def routes(self):
        return [("GET", "/index.json", self.index)]

    def matches(self, req):
        return req.method == "GET" and req.path.startswith("/builds/")


def add_arguments(parser):
    parser.add_argument("--release-mode", default="good", choices=("good", "bad-digest", "stall"))


def route_table(args, table):
    releases = Releases(args.release_mode)
    for method, path, fn in releases.routes():
        table.append(("releases", lambda r, m=method, p=path: r.method == m and r.path == p, fn))
    table.append(("releases", releases.matches, releases.download))
