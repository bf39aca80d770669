#!/usr/bin/env python3
"""Scripted fakes of the services this system calls, over HTTPS on a loopback address.

One process serves every service; each service is a routing table (path and method, or a header
or body marker) of handlers. Every request is recorded (a JSON line per request) and its wire form
checked: JSON key order, form encoding, and, for signed operations, the signature, with the
independent signer of the tests. A check that fails answers 400 with the reason, so the client's
test sees it.

Usage: fake_services.py --cert C --key K --record FILE [--secret S] [--region R] [--token-lifetime N]
Every record names the connection it came on ("connection", numbered from 1 in accept order).
Prints "listening PORT" once it accepts connections.
"""

import argparse
import io
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "sigv4-signer"))
import sigv4_signer  # noqa: E402
import fake_pkce  # noqa: E402

from gnutls_server import GnutlsServer, TlsError  # noqa: E402
import releases  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_assistant  # noqa: E402
import external_idp  # noqa: E402
import metrics  # noqa: E402
import sign_in_portal  # noqa: E402

UNRESERVED = "-._~"


class Reply:
    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = headers or []


class CheckFailed(Exception):
    pass


def json_body(req, key_order=None):
    """The request's JSON object; its keys must come in `key_order` (default: sorted)."""
    try:
        pairs = json.loads(req.body.decode() or "{}", object_pairs_hook=lambda p: p)
    except ValueError as e:
        raise CheckFailed("body is not JSON: %s" % e)
    keys = [k for k, _ in pairs]
    expected = [k for k in key_order if k in keys] if key_order is not None else sorted(keys)
    if keys != expected:
        raise CheckFailed("keys out of order: %s" % keys)
    if req.header("authorization"):
        raise CheckFailed("an unsigned operation carried authorization")
    return json.loads(req.body.decode() or "{}")


def form_body(req):
    """The form's pairs; every value must be encoded with unreserved characters kept only."""
    pairs = []
    for part in req.body.decode().split("&"):
        name, _, value = part.partition("=")
        decoded = urllib.parse.unquote(value)
        if urllib.parse.quote(decoded, safe=UNRESERVED) != value:
            raise CheckFailed("badly encoded value for %s: %s" % (name, value))
        pairs.append((name, decoded))
    return pairs


# ---- OIDC sign-in ----------------------------------------------------------------------------

class Oidc:
    def __init__(self, token_lifetime=3600):
        self.pending = 2  # AuthorizationPending answers before the token
        self.slow_down = 1  # then SlowDown answers
        self.token_lifetime = token_lifetime  # seconds; under a minute, every use refreshes

    def register(self, req):
        b = json_body(req)
        return Reply(200, json.dumps({"clientId": "cid-" + b.get("clientName", ""), "clientSecret": "csecret",
                                      "clientIdIssuedAt": 1700000000, "clientSecretExpiresAt": 1900000000}))

    def device(self, req):
        b = json_body(req)
        if b.get("clientSecret") != "csecret":
            return oidc_error("InvalidClientException", "bad client")
        return Reply(200, json.dumps({"deviceCode": "devcode", "userCode": "ABCD-EFGH",
                                      "verificationUri": "https://device.test",
                                      "verificationUriComplete": "https://device.test?code=ABCD-EFGH",
                                      "expiresIn": 600, "interval": 1}))

    def token(self, req):
        b = json_body(req)
        grant = b.get("grantType")
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            if b.get("deviceCode") != "devcode":
                return oidc_error("InvalidGrantException", "unknown device code")
            if self.pending > 0:
                self.pending -= 1
                return oidc_error("AuthorizationPendingException", None)
            if self.slow_down > 0:
                self.slow_down -= 1
                return oidc_error("SlowDownException", None)
        elif grant != "refresh_token":
            return oidc_error("UnsupportedGrantTypeException", grant)
        return Reply(200, json.dumps({"accessToken": "access-" + grant, "tokenType": "Bearer",
                                      "expiresIn": self.token_lifetime,
                                      "refreshToken": "refresh"}))

    def routes(self):
        return [("POST", "/client/register", self.register), ("POST", "/device_authorization", self.device),
                ("POST", "/token", self.token)]


def oidc_error(code, description):
    body = {"error": code}
    if description:
        body["error_description"] = description
    return Reply(400, json.dumps(body), [("x-blvn-errortype", code)])


# ---- security token --------------------------------------------------------------------------

class SecurityToken:
    def __init__(self, secret, region):
        self.secret = secret
        self.region = region

    def post(self, req):
        pairs = form_body(req)
        action = dict(pairs).get("Action")
        if pairs[:2] != [("Action", action), ("Version", "2011-06-15")]:
            raise CheckFailed("form must start with Action and Version")
        if action == "AssumeRole":
            why = sigv4_signer.verify_request(req.method, "https://" + req.header("host") + req.path,
                                              req.headers, req.body, self.secret, self.region, "parvan",
                                              time.time())
            if why is not None:
                return Reply(403, "<ErrorResponse><Error><Code>SignatureDoesNotMatch</Code><Message>%s</Message>"
                                  "</Error></ErrorResponse>" % why)
            return Reply(200, role_document("AssumeRole", ""))
        if action == "AssumeRoleWithWebIdentity":
            if req.header("authorization"):
                raise CheckFailed("an unsigned operation carried authorization")
            if dict(pairs).get("WebIdentityToken") != "web.token":
                return Reply(400, "<ErrorResponse><Error><Code>InvalidIdentityToken</Code><Message>no</Message>"
                                  "</Error></ErrorResponse>")
            return Reply(200, role_document("AssumeRoleWithWebIdentity", "<Provider>idp.test</Provider>"))
        return Reply(400, "<ErrorResponse><Error><Code>InvalidAction</Code></Error></ErrorResponse>")

    def matches(self, req):
        return req.method == "POST" and req.path == "/" and req.body.startswith(b"Action=")


def role_document(op, extra):
    return ("<%sResponse><%sResult><Credentials><AccessKeyId>ASIAFAKE</AccessKeyId>"
            "<SecretAccessKey>fake-secret</SecretAccessKey><SessionToken>fake-token</SessionToken>"
            "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>%s</%sResult>"
            "<ResponseMetadata><RequestId>r</RequestId></ResponseMetadata></%sResponse>") % (op, op, extra, op, op)


# ---- SSO portal ------------------------------------------------------------------------------

class SsoPortal:
    def credentials(self, req):
        query = req.query
        names = [k for k, _ in urllib.parse.parse_qsl(query, keep_blank_values=True)]
        if names != ["role_name", "account_id"]:
            raise CheckFailed("query order: %s" % names)
        for part in query.split("&"):
            value = part.partition("=")[2]
            if urllib.parse.quote(urllib.parse.unquote(value), safe=UNRESERVED) != value:
                raise CheckFailed("badly encoded query value: %s" % value)
        if req.header("x-blv-sso_bearer_token") != "sso-token":
            return Reply(401, json.dumps({"message": "bad token"}), [("x-blvn-errortype", "UnauthorizedException")])
        return Reply(200, json.dumps({"roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "sso-secret",
                                                          "sessionToken": "sso-session",
                                                          "expiration": 1900000000000}}))

    def routes(self):
        return [("GET", "/federation/credentials", self.credentials)]


# ---- identity pool ---------------------------------------------------------------------------

ANONYMOUS_POOL = "us-east-1:5b7e3a9c-1d2f-4e6b-8a0c-7c9e2b4d6f13"


class IdentityPool:
    ORDER = {"GetId": ["AccountId", "IdentityPoolId", "Logins"],
             "GetCredentialsForIdentity": ["IdentityId", "Logins", "CustomRoleBrn"]}

    def post(self, req):
        target = req.header("x-blv-target")
        op = target.partition(".")[2]
        if req.header("content-type") != "application/x-blv-json-1.1" or op not in self.ORDER:
            raise CheckFailed("bad target or content type")
        b = json_body(req, self.ORDER[op])
        # The telemetry pool hands out anonymous identities; any other pool wants a login.
        anonymous = b.get("IdentityPoolId") == ANONYMOUS_POOL or b.get("IdentityId") == "us-east-1:anonymous"
        if not anonymous and b.get("Logins", {}).get("idp.test") != "login-token":
            return Reply(400, json.dumps({"__type": "svc#NotAuthorizedException", "message": "who?"}))
        if op == "GetId":
            return Reply(200, json.dumps({"IdentityId": "us-east-1:anonymous" if anonymous else "us-east-1:identity"}))
        return Reply(200, json.dumps({"IdentityId": b.get("IdentityId"),
                                      "Credentials": {"AccessKeyId": "ASIAPOOL", "SecretKey": "pool-secret",
                                                      "SessionToken": "pool-session", "Expiration": 1900000000.5}}))

    def matches(self, req):
        return req.method == "POST" and req.path == "/" and req.header("x-blv-target").startswith(
            "KLTSagaroIdentityService.")


# ---- errors on request ------------------------------------------------------------------------

def requested_error(service, req):
    """The error document a test asks for with "x-fake-error: <code>", in the service's protocol:
    a query-protocol ErrorResponse for the security token, JSON (code in the header and the body)
    for the others. None when the request does not ask."""
    code = req.header("x-fake-error")
    if not code:
        return None
    message = "fake " + code
    if service == "parvan":
        return Reply(400, "<ErrorResponse><Error><Type>Sender</Type><Code>%s</Code><Message>%s</Message></Error>"
                          "<RequestId>fake-rid</RequestId></ErrorResponse>" % (code, message),
                     [("x-blvn-requestid", "fake-rid")])
    body = {"__type": "svc#" + code, "message": message, "Message": message}
    return Reply(400, json.dumps(body), [("x-blvn-errortype", code), ("x-blvn-requestid", "fake-rid")])


# ---- server ----------------------------------------------------------------------------------

class Request:
    def __init__(self, handler, body):
        self.method = handler.command
        self.path, _, self.query = handler.path.partition("?")
        self.full_path = handler.path
        self.headers = [[n.lower(), v] for n, v in handler.headers.items()]
        self.body = body

    def header(self, name):
        for n, v in self.headers:
            if n == name:
                return v
        return ""


def build_routes(args):
    oidc, sso = Oidc(args.token_lifetime), SsoPortal()
    sts, pool = SecurityToken(args.secret, args.region), IdentityPool()
    table = list(fake_pkce.PkceAuthorize(Reply, oidc_error, json_body).routes())
    for service, routes in (("oidc", oidc.routes()), ("sso", sso.routes())):
        for method, path, fn in routes:
            table.append((service, lambda r, m=method, p=path: r.method == m and r.path == p, fn))
    table.append(("parvan", sts.matches, sts.post))
    table.append(("sagaroidentity", pool.matches, pool.post))
    releases.route_table(args, table)
    driftquill = code_assistant.CodeAssistant(Reply, CheckFailed, args.secret, args.region, args.telemetry_mode)
    table.append(("driftquill", driftquill.matches, driftquill.post))
    bramble = metrics.Metrics(Reply, CheckFailed, args.region, args.metrics_mode)
    table.append(("metrics", bramble.matches, bramble.post))
    for fake in (sign_in_portal.SignInPortal(Reply, CheckFailed), external_idp.ExternalIdp(Reply, CheckFailed)):
        for service, method, path, fn in fake.routes():
            table.append((service, lambda r, m=method, p=path: r.method == m and r.path == p, fn))
    return table


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--secret", default="fake/secret+key")
    p.add_argument("--region", default="us-east-1")
    p.add_argument("--token-lifetime", type=int, default=3600)
    releases.add_arguments(p)
    metrics.add_arguments(p)
    code_assistant.add_arguments(p)
    args = p.parse_args()
    routes = build_routes(args)
    record = open(args.record, "a", buffering=1)

    tls = GnutlsServer(args.cert, args.key)
    connections, connection_lock = [0], threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def setup(self):
            # Each accepted connection is numbered, so a test can tell reused connections apart.
            with connection_lock:
                connections[0] += 1
                self.connection_id = connections[0]
            # The handshake runs in the connection's own thread, so one slow or failed client never
            # holds up the accept loop; a failed one reads as a connection closed at once.
            self.connection = self.request
            try:
                self.tls = tls.accept(self.request)
            except TlsError:
                self.tls = None
                self.rfile, self.wfile = io.BytesIO(), io.BytesIO()
                return
            self.rfile = self.tls.makefile("rb")
            self.wfile = self.tls.makefile("wb")

        def finish(self):
            super().finish()
            if self.tls:
                self.tls.close()

        def handle_any(self):
            length = int(self.headers.get("content-length") or 0)
            req = Request(self, self.rfile.read(length))
            service, reply, failed = None, Reply(404, "{}"), None
            try:
                for name, match, fn in routes:
                    if match(req):
                        service, reply = name, requested_error(name, req) or fn(req)
                        break
            except CheckFailed as e:
                failed = str(e)
                reply = Reply(400, json.dumps({"__type": "FakeCheckFailed", "message": str(e)}),
                              [("x-blvn-errortype", "FakeCheckFailed")])
            except Exception as e:  # a fault of the fake itself: say so rather than drop the line
                failed = "fake failed: %r" % e
                reply = Reply(400, json.dumps({"__type": "FakeFailed", "message": failed}))
            reset = getattr(reply, "reset", False)
            record.write(json.dumps({"service": service, "method": req.method, "path": req.full_path,
                                     "headers": req.headers, "body": req.body.decode("utf-8", "replace"),
                                     "status": "reset" if reset else reply.status, "check_failed": failed,
                                     "connection": self.connection_id}) + "\n")
            if reset:
                # The request was read whole; the peer gets a reset instead of an answer.
                self.tls.abort()
                self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.request.close()
                self.wfile = io.BytesIO()
                self.close_connection = True
                return
            self.send_response(reply.status)
            for n, v in reply.headers:
                self.send_header(n, v)
            self.send_header("content-length", str(len(reply.body)))
            self.end_headers()
            if getattr(reply, "writer", None):
                reply.writer(self)
            else:
                self.wfile.write(reply.body)

        do_GET = do_POST = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
