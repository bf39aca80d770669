#!/usr/bin/env python3
"""A stand-in for the user's browser: opens a URL and follows every redirect, across hosts and
from HTTPS to the loopback callback, as a browser would; prints each status and address.

Usage: fake_browser.py URL [--cafile CA] [--origin ORIGIN]
--origin replaces the URL's scheme and host (the sign-in service's name is not resolvable here).
"""

import argparse
import http.client
import ssl
import sys
import urllib.parse


def main():
    p = argparse.ArgumentParser()
    p.add_argument("url")
    p.add_argument("--cafile")
    p.add_argument("--origin")
    args = p.parse_args()
    url = args.url
    if args.origin:
        parts = urllib.parse.urlsplit(url)
        url = args.origin + parts.path + ("?" + parts.query if parts.query else "")
    ctx = ssl.create_default_context(cafile=args.cafile)
    ctx.check_hostname = False
    # Kept open per origin, as a browser keeps its connections alive.
    conns = {}
    for _ in range(10):
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname
        if host == "localhost":
            host = "127.0.0.1"
        key = (parts.scheme, host, parts.port)
        if key not in conns:
            if parts.scheme == "https":
                conns[key] = http.client.HTTPSConnection(host, parts.port or 443, context=ctx, timeout=30)
            else:
                conns[key] = http.client.HTTPConnection(host, parts.port or 80, timeout=30)
        conn = conns[key]
        conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        reply = conn.getresponse()
        reply.read()
        print("%d %s" % (reply.status, url), flush=True)
        location = reply.getheader("location")
        if reply.status not in (301, 302, 303, 307, 308) or not location:
            return 0
        url = urllib.parse.urljoin(url, location)
    return 1


if __name__ == "__main__":
    sys.exit(main())
