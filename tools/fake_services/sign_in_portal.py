"""The sign-in portal and the social sign-in service, which trusts the codes the portal hands out.

GET /portal/signin with a sign-in query checks it, and sends the browser back to its redirect URI
(path /signin/callback) with the state and the answer a test chose with POST /portal/choose (a JSON
object of query pairs) or GET /portal/choose?pairs, as a browser sends it; a "login_option" of
google or github also gets a code bound to the proof key.
GET /portal/signin?auth_status=... is the portal's result page. The social service's code exchange
(POST /social/oauth/token) checks the code, the verifier against the kept challenge and the redirect
URI; POST /social/refreshToken swaps a refresh token it issued for new tokens.
"""

import base64
import hashlib
import json
import secrets
import urllib.parse

SIGNIN_KEYS = ["state", "code_challenge", "code_challenge_method", "redirect_uri", "redirect_from"]


class SignInPortal:
    def __init__(self, reply, check_failed):
        self.reply, self.check_failed = reply, check_failed
        self.choice = {"login_option": "google"}
        self.codes = {}  # code -> (challenge, redirect base)
        self.refresh_tokens = set()

    def choose(self, req):
        if req.method == "GET":
            self.choice = dict(urllib.parse.parse_qsl(req.query, keep_blank_values=True))
        else:
            self.choice = json.loads(req.body.decode())
        return self.reply(200, "{}")

    def signin(self, req):
        pairs = urllib.parse.parse_qsl(req.query, keep_blank_values=True)
        q = dict(pairs)
        if "auth_status" in q:
            return self.reply(200, "<html>signed in: %s</html>" % q["auth_status"], [("content-type", "text/html")])
        names = [k for k, _ in pairs if k != "from_belvane_internal"]
        if names != SIGNIN_KEYS:
            raise self.check_failed("sign-in query order: %s" % names)
        if q["code_challenge_method"] != "S256" or q["redirect_from"] != "torvocli":
            raise self.check_failed("bad challenge method or origin")
        if not q["redirect_uri"].startswith("http://localhost:"):
            raise self.check_failed("redirect to another host: %s" % q["redirect_uri"])
        answer = dict(self.choice)
        answer["state"] = q["state"]
        if answer.get("login_option") in ("google", "github") and "code" not in answer:
            code = "social-" + secrets.token_urlsafe(8)
            self.codes[code] = (q["code_challenge"], q["redirect_uri"])
            answer["code"] = code
        location = q["redirect_uri"] + "/signin/callback?" + urllib.parse.urlencode(answer)
        return self.reply(302, b"", [("location", location)])

    def body(self, req, keys):
        try:
            pairs = json.loads(req.body.decode(), object_pairs_hook=lambda p: p)
        except ValueError as e:
            raise self.check_failed("body is not JSON: %s" % e)
        if [k for k, _ in pairs] != keys:
            raise self.check_failed("body keys: %s" % [k for k, _ in pairs])
        return dict(pairs)

    def tokens(self, profile=True):
        refresh = "social-refresh-" + secrets.token_urlsafe(6)
        self.refresh_tokens.add(refresh)
        body = {"accessToken": "social-access", "refreshToken": refresh, "expiresIn": 3600}
        if profile:
            body["profileBrn"] = "brn:klt:driftquill:us-east-1:000000000000:profile/SOCIAL"
        return self.reply(200, json.dumps(body))

    def exchange(self, req):
        if req.header("user-agent") != "Torvo-CLI" or req.header("content-type") != "application/json":
            raise self.check_failed("headers: %s" % req.headers)
        b = self.body(req, ["code", "code_verifier", "redirect_uri"])
        kept = self.codes.pop(b["code"], None)
        if kept is None:
            return self.reply(400, json.dumps({"error": "invalid_grant"}))
        challenge, base = kept
        digest = hashlib.sha256(b["code_verifier"].encode()).digest()
        if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != challenge:
            return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "verifier"}))
        option = self.choice.get("login_option")
        if b["redirect_uri"] != base + "/signin/callback?login_option=" + option:
            return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "redirect"}))
        return self.tokens()

    def refresh(self, req):
        b = self.body(req, ["refreshToken"])
        if b["refreshToken"] not in self.refresh_tokens:
            return self.reply(401, json.dumps({"error": "invalid_grant"}))
        self.refresh_tokens.discard(b["refreshToken"])
        return self.tokens(profile=False)

    def routes(self):
        return [("portal", "POST", "/portal/choose", self.choose), ("portal", "GET", "/portal/choose", self.choose),
                ("portal", "GET", "/portal/signin", self.signin),
                ("social", "POST", "/social/oauth/token", self.exchange),
                ("social", "POST", "/social/refreshToken", self.refresh)]
