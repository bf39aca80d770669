"""The metrics service's fake: POST /metrics, JSON in a fixed member order, signed with the
anonymous credentials that the identity-pool fake hands out.

--metrics-mode:
  answer  each request is checked and answered
  stall   each request prints "metrics stalled N" (N counts them) and is never answered
  fail    each request is read whole and answered 500
  reset   each request is read whole, then its connection is reset without an answer
"""

import json
import threading
import time

import sigv4_signer

ORDER = ["KLTProduct", "KLTProductVersion", "ClientID", "MetricData", "OS", "OSArchitecture", "OSVersion",
         "ParentProduct", "ParentProductVersion"]
POOL_SECRET = "pool-secret"


def add_arguments(parser):
    parser.add_argument("--metrics-mode", default="answer", choices=("answer", "stall", "fail", "reset"))


class Metrics:
    def __init__(self, reply, check_failed, region, mode="answer"):
        self.reply = reply
        self.check_failed = check_failed
        self.region = region
        self.mode = mode
        self.stalled = 0
        self.lock = threading.Lock()

    def post(self, req):
        if self.mode == "stall":
            with self.lock:
                self.stalled += 1
                print("metrics stalled %d" % self.stalled, flush=True)
            # The connection's own thread waits for good; the server's threads are daemons.
            threading.Event().wait()
        if self.mode == "fail":
            return self.reply(500, json.dumps({"message": "fake failure"}))
        if self.mode == "reset":
            reply = self.reply(0)
            reply.reset = True
            return reply
        if req.header("content-type") != "application/json":
            raise self.check_failed("content type")
        try:
            pairs = json.loads(req.body.decode() or "{}", object_pairs_hook=lambda p: p)
        except ValueError as e:
            raise self.check_failed("body is not JSON: %s" % e)
        keys = [k for k, _ in pairs]
        if keys != [k for k in ORDER if k in keys]:
            raise self.check_failed("keys out of order: %s" % keys)
        why = sigv4_signer.verify_request(req.method, "https://" + req.header("host") + req.path, req.headers,
                                          req.body, POOL_SECRET, self.region, "execute-api", time.time())
        if why is not None:
            return self.reply(403, json.dumps({"message": why}), [("x-blvn-errortype", "SignatureDoesNotMatch")])
        return self.reply(200, "{}", [("x-blvn-requestid", "metrics-request")])

    def matches(self, req):
        return req.method == "POST" and req.path == "/metrics"
