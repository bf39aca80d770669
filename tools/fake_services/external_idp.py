"""An organisation's OpenID Connect provider under /idp: its discovery document, the authorisation
page (which sends the browser back to the loopback redirect URI with a code bound to the proof
key), and the token endpoint's authorisation-code and refresh-token grants, as forms.
"""

import base64
import hashlib
import json
import secrets
import urllib.parse

CLIENT_ID = "idp-client"
FORM_SAFE = "*-._"


class ExternalIdp:
    def __init__(self, reply, check_failed):
        self.reply, self.check_failed = reply, check_failed
        self.codes = {}  # code -> (challenge, redirect_uri)
        self.refresh_tokens = set()

    def issuer(self, req):
        return "https://" + req.header("host") + "/idp"

    def discovery(self, req):
        base = self.issuer(req)
        return self.reply(200, json.dumps({"issuer": base, "authorization_endpoint": base + "/authorize",
                                           "token_endpoint": base + "/token",
                                           "scopes_supported": ["openid", "email", "offline_access"]}))

    def authorize(self, req):
        pairs = urllib.parse.parse_qsl(req.query, keep_blank_values=True)
        names = [k for k, _ in pairs]
        if names[:7] != ["response_type", "client_id", "redirect_uri", "code_challenge", "code_challenge_method",
                         "state", "scope"]:
            raise self.check_failed("authorisation query order: %s" % names)
        q = dict(pairs)
        if q["response_type"] != "code" or q["code_challenge_method"] != "S256" or q["client_id"] != CLIENT_ID:
            raise self.check_failed("bad authorisation request")
        if "offline_access" not in q["scope"].split(" "):
            raise self.check_failed("no refresh token asked for: %s" % q["scope"])
        code = "idp-code-" + secrets.token_urlsafe(8)
        self.codes[code] = (q["code_challenge"], q["redirect_uri"])
        location = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
        return self.reply(302, b"", [("location", location)])

    def form(self, req):
        if req.header("content-type") != "application/x-www-form-urlencoded":
            raise self.check_failed("content type: %s" % req.header("content-type"))
        pairs = []
        for part in req.body.decode().split("&"):
            name, _, value = part.partition("=")
            decoded = urllib.parse.unquote_plus(value)
            if urllib.parse.quote_plus(decoded, safe=FORM_SAFE) != value:
                raise self.check_failed("badly encoded form value for %s: %s" % (name, value))
            pairs.append((name, decoded))
        return pairs

    def tokens(self):
        refresh = "idp-refresh-" + secrets.token_urlsafe(6)
        self.refresh_tokens.add(refresh)
        return self.reply(200, json.dumps({"access_token": "idp-access-" + secrets.token_urlsafe(4),
                                           "refresh_token": refresh, "expires_in": "3600",
                                           "token_type": "Bearer"}))

    def token(self, req):
        pairs = self.form(req)
        names = [k for k, _ in pairs]
        f = dict(pairs)
        if f.get("grant_type") == "authorization_code":
            if names != ["grant_type", "code", "client_id", "redirect_uri", "code_verifier"]:
                raise self.check_failed("code exchange fields: %s" % names)
            kept = self.codes.pop(f["code"], None)
            if kept is None or f["client_id"] != CLIENT_ID:
                return self.reply(400, json.dumps({"error": "invalid_grant"}))
            challenge, redirect_uri = kept
            digest = hashlib.sha256(f["code_verifier"].encode()).digest()
            if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != challenge or f["redirect_uri"] != redirect_uri:
                return self.reply(400, json.dumps({"error": "invalid_grant"}))
            return self.tokens()
        if f.get("grant_type") == "refresh_token":
            if names != ["grant_type", "refresh_token", "client_id"]:
                raise self.check_failed("refresh fields: %s" % names)
            if f["refresh_token"] not in self.refresh_tokens:
                return self.reply(400, json.dumps({"error": "invalid_grant"}))
            self.refresh_tokens.discard(f["refresh_token"])
            return self.tokens()
        return self.reply(400, json.dumps({"error": "unsupported_grant_type"}))

    def routes(self):
        return [("idp", "GET", "/idp/.well-known/openid-configuration", self.discovery),
                ("idp", "GET", "/idp/authorize", self.authorize), ("idp", "POST", "/idp/token", self.token)]
