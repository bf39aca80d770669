"""The code-assistant service's fake: JSON calls named by "x-blv-target", bearer-token only.

ListAvailableProfiles serves two pages and then an empty one; asked with maxResults 7 it repeats
its token forever (the client must stop). ListAvailableCustomizations wants the profile's BRN.
SendTelemetryEvent checks the body's key order, the union's one key, the token layout and the
application's headers. The signed client's ListCustomizations must carry a valid signature.

--telemetry-mode:
  answer  each SendTelemetryEvent is checked and answered
  refuse  each SendTelemetryEvent is checked, then refused with 400 ValidationException
"""

import json
import re
import time

import sigv4_signer

BEARER = "Bearer fake-bearer-token"
PROFILE_BRN = "brn:klt:driftquill:us-east-1:000000000000:profile/FAKE"
TOKEN = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89a-f][0-9a-f]{3}-[0-9a-f]{12}$")
ORDER = {
    "ListAvailableProfiles": ["maxResults", "nextToken"],
    "ListAvailableCustomizations": ["maxResults", "nextToken", "profileBrn"],
    "SendTelemetryEvent": ["clientToken", "telemetryEvent", "optOutPreference", "userContext", "profileBrn",
                           "modelId"],
}


def add_arguments(parser):
    parser.add_argument("--telemetry-mode", default="answer", choices=("answer", "refuse"))


class CodeAssistant:
    def __init__(self, reply, check_failed, secret, region, telemetry_mode="answer"):
        self.reply = reply
        self.check_failed = check_failed
        self.secret = secret
        self.region = region
        self.telemetry_mode = telemetry_mode

    def fail(self, why):
        raise self.check_failed(why)

    def body(self, req, op):
        try:
            pairs = json.loads(req.body.decode() or "{}", object_pairs_hook=lambda p: p)
        except ValueError as e:
            self.fail("body is not JSON: %s" % e)
        keys = [k for k, _ in pairs]
        if keys != [k for k in ORDER[op] if k in keys]:
            self.fail("keys out of order: %s" % keys)
        return json.loads(req.body.decode() or "{}")

    def signed(self, req):
        """The signed client's listing: SigV4 with the fake's key, two pages."""
        if req.header("x-blv-target") != "KLTDriftquillService.ListCustomizations":
            self.fail("unknown signed operation")
        why = sigv4_signer.verify_request(req.method, "https://" + req.header("host") + req.path, req.headers,
                                          req.body, self.secret, self.region, "driftquill", time.time())
        if why is not None:
            return self.reply(403, json.dumps({"message": why}), [("x-blvn-errortype", "AccessDeniedException")])
        b = self.body(req, "ListAvailableProfiles")
        if b.get("nextToken") is None:
            return self.reply(200, json.dumps({"customizations": [
                {"brn": "brn:s1", "customizationName": "Signed", "status": "ACTIVATED", "updatedAt": 1700000000.5}],
                "nextToken": "s2"}))
        return self.reply(200, json.dumps({"customizations": []}))

    def post(self, req):
        if req.header("x-blv-target").startswith("KLTDriftquillService."):
            return self.signed(req)
        op = req.header("x-blv-target").partition(".")[2]
        if req.header("content-type") != "application/x-blv-json-1.0" or op not in ORDER:
            self.fail("bad target or content type")
        if req.header("authorization") != BEARER:
            return self.reply(403, json.dumps({"message": "bad token"}), [("x-blvn-errortype", "AccessDeniedException")])
        if req.header("x-blv-date") or req.header("x-blv-security-token"):
            self.fail("a bearer call carried signing headers")
        if req.header("x-blvn-driftquill-optout") not in ("true", "false"):
            self.fail("no opt-out header")
        ua = req.header("user-agent")
        if " md/Version-1.27.0" not in ua or not ua.endswith(" app/BelvaneY-For-CLI"):
            self.fail("user agent: %s" % ua)
        b = self.body(req, op)
        return getattr(self, op)(req, b)

    def ListAvailableProfiles(self, req, b):
        if b.get("maxResults") == 7:
            return self.reply(200, json.dumps({"profiles": [], "nextToken": "again"}))
        token = b.get("nextToken")
        pages = {None: ("p2", "First"), "p2": ("p3", "Second")}
        if token not in pages:
            return self.reply(200, json.dumps({"profiles": []}))
        nxt, name = pages[token]
        return self.reply(200, json.dumps({"profiles": [
            None, {"brn": PROFILE_BRN.replace("FAKE", name), "profileName": name, "unknownMember": {"deep": [1]}}],
            "nextToken": nxt}))

    def ListAvailableCustomizations(self, req, b):
        if b.get("profileBrn") != PROFILE_BRN:
            return self.reply(400, json.dumps({"message": "unknown profile"}), [("x-blvn-errortype", "ValidationException")])
        return self.reply(200, json.dumps({"customizations": [{"brn": "brn:c1", "name": "One", "modelId": "m"}]}))

    def SendTelemetryEvent(self, req, b):
        if not TOKEN.match(b.get("clientToken", "")):
            self.fail("client token layout: %r" % b.get("clientToken"))
        event = b.get("telemetryEvent", {})
        if len(event) != 1:
            self.fail("the union holds %d keys" % len(event))
        ctx = list(b.get("userContext", {}).keys())
        if ctx[:3] != ["ideCategory", "operatingSystem", "product"]:
            self.fail("user context keys: %s" % ctx)
        if b.get("optOutPreference") not in ("OPTIN", "OPTOUT"):
            self.fail("opt-out preference: %r" % b.get("optOutPreference"))
        if self.telemetry_mode == "refuse":
            return self.reply(400, json.dumps({"message": "telemetry is refused here"}),
                              [("x-blvn-errortype", "ValidationException")])
        return self.reply(200, "{}")

    def matches(self, req):
        target = req.header("x-blv-target")
        return req.method == "POST" and req.path == "/" and (
            target.startswith("BelvaneDriftquillService.") or target.startswith("KLTDriftquillService."))
