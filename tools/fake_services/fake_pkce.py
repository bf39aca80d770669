"""The OIDC service's browser sign-in: the authorisation page and the code exchange.

GET /authorize checks the proof-key query, keeps the challenge under a fresh code and sends the
browser to the redirect URI with that code and the state. The code exchange (CreateToken with the
authorization_code grant) checks the code, the redirect URI and that the verifier hashes to the
kept challenge, as the real service would.
"""

import base64
import hashlib
import json
import secrets
import urllib.parse


class PkceAuthorize:
    def __init__(self, reply, error, json_body):
        self.reply, self.error, self.json_body = reply, error, json_body
        self.codes = {}  # code -> (challenge, redirect_uri)

    def authorize(self, req):
        q = dict(urllib.parse.parse_qsl(req.query, keep_blank_values=True))
        for key in ("response_type", "client_id", "redirect_uri", "scopes", "state", "code_challenge",
                    "code_challenge_method"):
            if key not in q:
                return self.reply(400, "missing " + key)
        if q["response_type"] != "code" or q["code_challenge_method"] != "S256":
            return self.reply(400, "bad response type or challenge method")
        code = "code-" + secrets.token_urlsafe(8)
        self.codes[code] = (q["code_challenge"], q["redirect_uri"])
        location = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
        return self.reply(302, b"", [("location", location)])

    def is_code_exchange(self, req):
        if req.method != "POST" or req.path != "/token":
            return False
        try:
            return json.loads(req.body.decode() or "{}").get("grantType") == "authorization_code"
        except ValueError:
            return False

    def exchange(self, req):
        b = self.json_body(req)
        kept = self.codes.pop(b.get("code"), None)
        if kept is None:
            return self.error("InvalidGrantException", "unknown code")
        challenge, redirect_uri = kept
        digest = hashlib.sha256(b.get("codeVerifier", "").encode()).digest()
        if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != challenge:
            return self.error("InvalidGrantException", "code verifier does not match")
        if b.get("redirectUri") != redirect_uri:
            return self.error("InvalidGrantException", "redirect uri differs")
        return self.reply(200, json.dumps({"accessToken": "access-pkce", "tokenType": "Bearer", "expiresIn": 3600,
                                           "refreshToken": "refresh-pkce"}))

    def routes(self):
        return [("oidc", lambda r: r.method == "GET" and r.path == "/authorize", self.authorize),
                ("oidc", self.is_code_exchange, self.exchange)]
