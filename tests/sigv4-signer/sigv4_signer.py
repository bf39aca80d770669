#!/usr/bin/env python3
"""An independent request signer, for tests only: standard library hmac and hashlib.

Reads a JSON list of cases (file named by argv[1]) and writes a JSON list of results (argv[2]).
A case: method, uri, headers [[name, value], ...] (a value that is not UTF-8 as {"hex": ...}), body {"kind": "bytes"|"unsigned"|"precomputed"|
"streaming", "hex" | "text"}, access_key_id, secret, session_token (or null), region, service,
time (Unix seconds), and settings: double_encode, normalize, checksum_header, query (bool),
expires_in (seconds, float), exclude_token (bool), token_name (or null), excluded (list or null).
A result: canonical_request (and its bytes as canonical_request_hex: header values may be any bytes),
string_to_sign, signature, headers [[name, value]], params [[name, value]].
Header bytes that are not UTF-8 travel as lone surrogates ("surrogateescape") and are signed as sent.

verify_request() checks a received request the same way, for a fake service.
"""

import datetime
import hashlib
import hmac
import json
import re
import sys
import urllib.parse

ALGORITHM = "KLT4-HMAC-SHA256"
DEFAULT_EXCLUDED = ["authorization", "user-agent", "x-blvn-trace-id", "transfer-encoding"]
# Proxies and HTTP/2 drop these (RFC 9110 section 7.6.1), so they cannot be signed.
CONNECTION_SPECIFIC = ["connection", "keep-alive", "proxy-connection", "te", "transfer-encoding", "upgrade"]
UNRESERVED = "-_.~"
MAX_EXPIRES = 604800


def utc(ts):
    return datetime.datetime.fromtimestamp(int(ts // 1), tz=datetime.timezone.utc)


def date_text(ts):
    return utc(ts).strftime("%Y%m%d")


def date_time_text(ts):
    return utc(ts).strftime("%Y%m%dT%H%M%SZ")


def normalize_path(path):
    if path == "":
        return "/"
    if not path.startswith("/"):
        path = "/" + path
    if "." not in path and "//" not in path:
        return path
    out = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if out:
                out.pop()
            continue
        out.append(seg)
    result = "/" + "/".join(out)
    if (path.endswith("/") or path.endswith("/.") or path.endswith("/..")) and not result.endswith("/"):
        result += "/"
    return result


def quote_bytes(b, safe):
    return urllib.parse.quote_from_bytes(b, safe=safe)


def header_value_ok(v):
    return not any((ord(ch) < 0x20 and ch != "\t") or ord(ch) == 0x7F for ch in v)


def form_pairs(query):
    """application/x-www-form-urlencoded pairs as bytes, not decoded as text: what was sent is signed."""
    pairs = []
    for piece in query.split("&"):
        if not piece:
            continue
        n, _, v = piece.partition("=")
        pairs.append((urllib.parse.unquote_to_bytes(n.replace("+", " ")),
                      urllib.parse.unquote_to_bytes(v.replace("+", " "))))
    return pairs


def payload_hash(body):
    kind = body["kind"]
    if kind == "bytes":
        data = bytes.fromhex(body["hex"]) if "hex" in body else body.get("text", "").encode()
        return hashlib.sha256(data).hexdigest()
    if kind == "unsigned":
        return "UNSIGNED-PAYLOAD"
    if kind == "streaming":
        return "STREAMING-UNSIGNED-PAYLOAD-TRAILER"
    return body["text"]


def hm(key, msg):
    return hmac.new(key, msg.encode("utf-8"), hashlib.sha256).digest()


def signing_key(secret, ts, region, service):
    k = hm(("KLT4" + secret).encode("utf-8"), date_text(ts))
    k = hm(k, region)
    k = hm(k, service)
    return hm(k, "klt4_request")


def sign(case):
    s = case["settings"]
    in_query = s.get("query", False)
    ts = case["time"]
    region, service = case["region"], case["service"]
    token = case.get("session_token")
    akid = case["access_key_id"]
    for text in [akid, region, service] + ([token] if token is not None else []):
        if not header_value_ok(text):
            return {"error": "invalid header value"}

    if in_query and not 1 <= int(s["expires_in"] // 1) <= MAX_EXPIRES:
        return {"error": "invalid expires_in"}
    parts = urllib.parse.urlsplit(case["uri"])
    path = parts.path or "/"
    if s.get("normalize", True):
        path = normalize_path(path)
    if s.get("double_encode", True):
        path = quote_bytes(path.encode("utf-8"), safe="/" + UNRESERVED)

    phash = payload_hash(case["body"])
    dt = date_time_text(ts)

    headers = []  # [name, [values], sensitive]

    def find(name):
        for h in headers:
            if h[0] == name:
                return h
        return None

    def put(name, value, sensitive=False):
        h = find(name)
        if h:
            h[1] = [value]
            h[2] = sensitive
        else:
            headers.append([name, [value], sensitive])

    for name, value in case["headers"]:
        if isinstance(value, dict):
            value = bytes.fromhex(value["hex"]).decode("utf-8", "surrogateescape")
        lname = name.lower()
        if not re.fullmatch(r"[!#$%&'*+\-.^_`|~0-9a-z]+", lname):
            return {"error": "invalid header name"}
        v = re.sub(" {2,}", " ", value.strip(" \t"))
        if not header_value_ok(v):
            return {"error": "invalid header value"}
        h = find(lname)
        if h:
            h[1].append(v)
        else:
            headers.append([lname, [v], False])
    if find("host") is None:
        netloc = parts.netloc
        hostport = netloc.rsplit("@", 1)[-1]
        m = re.search(r":([0-9]*)$", hostport) if not hostport.endswith("]") else None
        port = m.group(1) if m else None
        if parts.scheme and port is not None and (
            (parts.scheme == "http" and port == "80") or (parts.scheme == "https" and port == "443")
        ):
            headers.append(["host", [hostport[: -(len(port) + 1)]], False])
        else:
            headers.append(["host", [hostport], False])

    token_name = s.get("token_name")
    token_header = (token_name or "x-blv-security-token").lower()
    if not in_query:
        put("x-blv-date", dt)
        if token is not None:
            put(token_header, token, True)
        if s.get("checksum_header", False):
            put("x-blv-content-sha256", phash)

    excluded = s.get("excluded")
    if excluded is None and "excluded" not in s:
        excluded = DEFAULT_EXCLUDED
    named = [t.strip(" \t").lower() for h in headers if h[0] == "connection" for v in h[1] for t in v.split(",")]
    signed = []
    for name, _, _ in headers:
        if excluded is not None and name in excluded:
            continue
        if name in CONNECTION_SPECIFIC or (name in named and name != "host"):
            continue
        if s.get("exclude_token", False) and name == token_header:
            continue
        if in_query and name in ("x-blv-user-agent", "x-blv-checksum-mode"):
            continue
        signed.append(name)
    signed.sort(key=lambda n: n.encode())
    signed_text = ";".join(signed)

    signed_token = None if s.get("exclude_token", False) else token
    scope = "/".join([date_text(ts), region, service, "klt4_request"])
    credential = akid + "/" + scope
    expires = None
    pairs = form_pairs(parts.query)
    if in_query:
        expires = str(int(s["expires_in"] // 1))
        added = [
            ("X-Blv-Date", dt),
            ("X-Blv-Expires", expires),
            ("X-Blv-Algorithm", ALGORITHM),
            ("X-Blv-Credential", credential),
            ("X-Blv-SignedHeaders", signed_text),
        ]
        if signed_token is not None:
            added.append((token_name or "X-Blv-Security-Token", signed_token))
        pairs += [(n.encode(), v.encode()) for n, v in added]
    enc = sorted(
        ((quote_bytes(n, UNRESERVED), quote_bytes(v, UNRESERVED)) for n, v in pairs),
        key=lambda p: (p[0].encode(), p[1].encode()),
    )
    query = "&".join(n + "=" + v for n, v in enc)

    lines = [case["method"], path, query]
    for name in signed:
        lines.append(name + ":" + ",".join(find(name)[1]))
    creq = "\n".join(lines) + "\n\n" + signed_text + "\n" + phash
    creq_bytes = creq.encode("utf-8", "surrogateescape")
    sts = "\n".join([ALGORITHM, dt, scope, hashlib.sha256(creq_bytes).hexdigest()])
    sig = hmac.new(signing_key(case["secret"], ts, region, service), sts.encode("utf-8"), hashlib.sha256).hexdigest()

    out = {"canonical_request": creq_bytes.decode("utf-8", "replace"), "canonical_request_hex": creq_bytes.hex(),
           "string_to_sign": sts, "signature": sig, "headers": [], "params": []}
    if in_query:
        out["params"] = [
            ["X-Blv-Algorithm", ALGORITHM],
            ["X-Blv-Credential", credential],
            ["X-Blv-Date", dt],
            ["X-Blv-Expires", expires],
            ["X-Blv-SignedHeaders", signed_text],
            ["X-Blv-Signature", sig],
        ]
        if token is not None:
            out["params"].append([token_name or "X-Blv-Security-Token", token])
    else:
        out["headers"] = [
            ["x-blv-date", dt],
            ["authorization", ALGORITHM + " Credential=" + credential + ", SignedHeaders=" + signed_text
             + ", Signature=" + sig],
        ]
        if s.get("checksum_header", False):
            out["headers"].append(["x-blv-content-sha256", phash])
        if token is not None:
            out["headers"].append([token_name or "x-blv-security-token", token])
    return out


def verify_request(method, uri, headers, body, secret, region, service, now, max_skew=300, settings=None):
    """Checks the authorization header of a received request; gives None or the reason it fails.

    `headers` are the received [name, value] pairs; the signed ones are taken from the header.
    """
    auth = [v for n, v in headers if n.lower() == "authorization"]
    if len(auth) != 1:
        return "missing authorization"
    m = re.fullmatch(ALGORITHM + r" Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/klt4_request, "
                     r"SignedHeaders=([a-z0-9;\-]+), Signature=([0-9a-f]{64})", auth[0])
    if not m:
        return "malformed authorization"
    akid, _, r, svc, signed_text, sig = m.groups()
    if (r, svc) != (region, service):
        return "wrong scope"
    date_hdr = [v for n, v in headers if n.lower() == "x-blv-date"]
    if len(date_hdr) != 1:
        return "missing x-blv-date"
    ts = datetime.datetime.strptime(date_hdr[0], "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc).timestamp()
    if abs(ts - now) > max_skew:
        return "request time too skewed"
    signed = signed_text.split(";")
    kept = [[n, v] for n, v in headers if n.lower() in signed]
    token = [v for n, v in headers if n.lower() == "x-blv-security-token"]
    case = {
        "method": method, "uri": uri, "headers": kept,
        "body": {"kind": "bytes", "hex": body.hex()},
        "access_key_id": akid, "secret": secret, "session_token": token[0] if token else None,
        "region": region, "service": service, "time": ts,
        "settings": dict(settings or {}, excluded=[], exclude_token="x-blv-security-token" not in signed),
    }
    expected = sign(case)
    if "error" in expected:
        return expected["error"]
    if expected["signature"] != sig or expected["headers"][1][1].split(", SignedHeaders=")[1].split(",")[0] != signed_text:
        return "signature mismatch"
    return None


QUERY_AUTH = ["X-Blv-Algorithm", "X-Blv-Credential", "X-Blv-Date", "X-Blv-Expires", "X-Blv-SignedHeaders",
              "X-Blv-Signature", "X-Blv-Security-Token"]


def parse_raw(raw, scheme):
    """An HTTP/1.1 request as a server reads it: field values without the spaces and tabs at their edges."""
    head, _, rest = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, target, _ = lines[0].decode("latin-1").split(" ")
    headers = []
    for line in lines[1:]:
        n, _, v = line.partition(b":")
        headers.append([n.decode("latin-1"), v.strip(b" \t").decode("utf-8", "surrogateescape")])
    fields = {n.lower(): v for n, v in headers}
    if fields.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size, _, rest = rest.partition(b"\r\n")
            n = int(size.split(b";")[0], 16)
            if n == 0:
                break
            body += rest[:n]
            rest = rest[n + 2:]
    else:
        body = rest[: int(fields.get("content-length", "0"))]
    uri = target if "://" in target else scheme + "://" + fields.get("host", "") + target
    # What a service behind a proxy or an HTTP/2 front sees: no connection-specific fields.
    named = [t.strip(" \t").lower() for n, v in headers if n.lower() == "connection" for t in v.split(",")]
    headers = [[n, v] for n, v in headers
               if n.lower() not in CONNECTION_SPECIFIC and (n.lower() not in named or n.lower() == "host")]
    return method, uri, headers, body


def verify_presigned(method, uri, headers, body, secret, region, service, now, settings):
    parts = urllib.parse.urlsplit(uri)
    params = {}
    kept = []
    for piece in parts.query.split("&"):
        name = urllib.parse.unquote(piece.partition("=")[0])
        if name in QUERY_AUTH:
            params[name] = urllib.parse.unquote(piece.partition("=")[2])
        elif piece:
            kept.append(piece)
    for name in QUERY_AUTH[:-1]:
        if name not in params:
            return "missing " + name
    akid, _, scope = params["X-Blv-Credential"].partition("/")
    if scope.split("/")[1:3] != [region, service]:
        return "wrong scope"
    expires = int(params["X-Blv-Expires"])
    ts = datetime.datetime.strptime(params["X-Blv-Date"], "%Y%m%dT%H%M%SZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    if not 1 <= expires <= MAX_EXPIRES:
        return "expires out of range"
    if now > ts + expires:
        return "expired"
    signed = params["X-Blv-SignedHeaders"].split(";")
    bare = urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, "&".join(kept), ""))
    case = {
        "method": method, "uri": bare, "headers": [[n, v] for n, v in headers if n.lower() in signed],
        "body": {"kind": "unsigned"} if body is None else {"kind": "bytes", "hex": body.hex()},
        "access_key_id": akid, "secret": secret, "session_token": params.get("X-Blv-Security-Token"),
        "region": region, "service": service, "time": ts,
        "settings": dict(settings, query=True, expires_in=expires, excluded=[]),
    }
    expected = sign(case)
    if "error" in expected:
        return expected["error"]
    if expected["signature"] != params["X-Blv-Signature"]:
        return "signature mismatch"
    return None


def verify_raw(c):
    """Checks a request from the bytes a client wrote, with the settings the service signs with."""
    method, uri, headers, body = parse_raw(bytes.fromhex(c["raw_hex"]), c.get("scheme", "https"))
    settings = c.get("settings", {})
    if "X-Blv-Signature=" in uri:
        return verify_presigned(method, uri, headers, None if c.get("unsigned_payload") else body, c["secret"],
                                c["region"], c["service"], c["now"], settings)
    return verify_request(method, uri, headers, body, c["secret"], c["region"], c["service"], c["now"],
                          settings=settings)


def main():
    # sigv4_signer.py [--verify] IN OUT. With --verify, IN holds received requests (method, uri,
    # headers, body_hex, secret, region, service, now; or raw_hex, the request's bytes as written, with
    # scheme and settings) and OUT one verdict each: null or the reason.
    verify = sys.argv[1] == "--verify"
    args = sys.argv[2:] if verify else sys.argv[1:]
    with open(args[0], encoding="utf-8") as f:
        cases = json.load(f)
    if verify:
        results = [verify_raw(c) if "raw_hex" in c else verify_request(c["method"], c["uri"], c["headers"], bytes.fromhex(c["body_hex"]), c["secret"],
                                  c["region"], c["service"], c["now"]) for c in cases]
    else:
        results = [sign(c) for c in cases]
    with open(args[1], "w", encoding="utf-8") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
