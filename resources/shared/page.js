// Just enough protobuf for the test page: requests are built by hand, replies are walked field by
// field so the page can tell which reply it got. `window.yebTest` sends requests on both roads;
// with "probe" in the query the page runs its own checks and writes what it saw to
// ~/probe-report.txt; with "integrations=..." it drives the shells' integrations (below); with
// "telemetry=N" it reports N inserted completions and writes how many were answered to
// ~/telemetry-report.txt; with "drive" it sends the requests a test leaves for it (below); with
// "enabled-report" it writes whether its window is enabled to ~/enabled-report.txt.
(function () {
  function varint(n) {
    var out = [];
    while (n > 127) {
      out.push((n & 127) | 128);
      n = Math.floor(n / 128);
    }
    out.push(n);
    return out;
  }
  function bytesOf(s) {
    return Array.from(new TextEncoder().encode(s));
  }
  // A length-delimited field, a text field and a number field.
  function len(field, bytes) {
    return varint(field * 8 + 2).concat(varint(bytes.length), bytes);
  }
  function str(field, s) {
    return len(field, bytesOf(s));
  }
  function num(field, n) {
    return varint(field * 8).concat(varint(n));
  }
  // ClientOriginatedMessage { id (absent when null), <field> = sub }.
  function request(id, field, sub) {
    return (id === null ? [] : num(1, id)).concat(len(field, sub));
  }
  function b64(bytes) {
    return btoa(String.fromCharCode.apply(null, bytes));
  }
  function unb64(text) {
    var s = atob(text);
    var out = [];
    for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
    return out;
  }
  function readVarint(bytes, pos) {
    var n = 0, mul = 1, b;
    do {
      b = bytes[pos.i++];
      n += (b & 127) * mul;
      mul *= 128;
    } while (b & 128);
    return n;
  }
  // A message's fields: {field: [value, ...]}, numbers for varints, byte arrays otherwise.
  function fieldsOf(bytes) {
    var pos = {i: 0}, out = {};
    while (pos.i < bytes.length) {
      var tag = readVarint(bytes, pos), field = Math.floor(tag / 8), wire = tag & 7, v;
      if (wire === 0) {
        v = readVarint(bytes, pos);
      } else if (wire === 2) {
        var n = readVarint(bytes, pos);
        v = bytes.slice(pos.i, pos.i + n);
        pos.i += n;
      } else {
        out[-1] = [wire];
        break;
      }
      (out[field] = out[field] || []).push(v);
    }
    return out;
  }
  function text(bytes) {
    return new TextDecoder().decode(new Uint8Array(bytes));
  }
  // ServerOriginatedMessage: the id, the numbers of the other fields present, the error text and
  // the raw fields.
  function decodeBytes(bytes) {
    var f = fieldsOf(bytes), msg = {id: null, fields: []};
    // Out of the reply's JSON form, which the window tests compare.
    Object.defineProperty(msg, 'raw', {value: f});
    Object.defineProperty(msg, 'error', {value: f[2] ? text(f[2][0]) : null});
    Object.keys(f).forEach(function (k) {
      var n = Number(k);
      if (n === 1) msg.id = f[k][0];
      else msg.fields.push(n);
    });
    return msg;
  }
  function decodeReply(text64) {
    var msg = decodeBytes(unb64(text64));
    Object.defineProperty(msg, 'b64', {value: text64});
    return msg;
  }
  // "id=<id> <field>[=<text>] ...": an error's text, and the first text of a reply submessage.
  function show(msg) {
    var out = 'id=' + (msg.id === null ? '-' : msg.id);
    msg.fields.forEach(function (n) {
      var v = msg.raw[n][0];
      if (n === 2) {
        out += ' 2=' + msg.error;
      } else if (Array.isArray(v)) {
        var inner = fieldsOf(v), first = Object.keys(inner)[0];
        var t = first !== undefined && Array.isArray(inner[first][0]) ? text(inner[first][0]) : '';
        out += ' ' + n + (t ? '=' + t : '');
      } else {
        out += ' ' + n;
      }
    });
    return out;
  }

  window.replies = [];
  window.errors = [];
  var waiters = [];
  function settle() {
    waiters = waiters.filter(function (w) {
      var hit = w.list().find(w.match);
      if (hit) w.resolve(hit);
      return !hit;
    });
  }
  document.addEventListener('YebProtoMessageReceived', function (e) {
    var msg = decodeReply(e.detail);
    window.replies.push(msg);
    // A ping reply (field 119) turns the page green.
    if (msg.fields.indexOf(119) >= 0) document.body.style.background = 'rgb(32, 160, 64)';
    settle();
  });
  document.addEventListener('YebGlobalErrorOccurred', function (e) {
    window.errors.push(decodeReply(e.detail));
    settle();
  });
  // The first reply (or global error) that `match` accepts, now or later; null after `ms`.
  function waitFor(list, match, ms) {
    return new Promise(function (resolve) {
      var w = {list: list, match: match, resolve: resolve};
      waiters.push(w);
      settle();
      setTimeout(function () {
        if (waiters.indexOf(w) >= 0) {
          waiters.splice(waiters.indexOf(w), 1);
          resolve(null);
        }
      }, ms || 30000);
    });
  }
  // The script-message road: posts the request and waits for the reply with its id; a request
  // that can only fail as a whole waits for the next global error instead.
  function send(bytes, id) {
    var before = window.errors.length;
    window.yeb.postMessage(typeof bytes === 'string' ? bytes : b64(bytes));
    if (id === null || id === undefined) {
      return waitFor(function () { return window.errors.slice(before); }, function () { return true; });
    }
    return waitFor(function () { return window.replies; }, function (m) { return m.id === id; });
  }
  // The api scheme road: {status, msg} for a 200, {status, text} otherwise.
  function fetchApi(bytes, init) {
    init = init || {method: 'POST', headers: {'Content-Type': 'application/yeb-api'}, body: new Uint8Array(bytes)};
    return fetch('api://localhost/', init).then(function (r) {
      return r.arrayBuffer().then(function (buf) {
        var body = Array.from(new Uint8Array(buf));
        return r.status === 200 ? {status: 200, msg: decodeBytes(body)} : {status: r.status, text: text(body)};
      });
    });
  }
  function showFetched(r) {
    return r.status + ' ' + (r.msg ? show(r.msg) : r.text);
  }

  window.yebTest = {
    varint: varint, len: len, str: str, num: num, request: request, b64: b64,
    fieldsOf: fieldsOf, text: text, show: show, send: send, fetch: fetchApi, showFetched: showFetched,
    waitFor: waitFor, results: {},
    // Runs `f` (which returns a promise) and keeps its value, or its failure, under `name`.
    run: function (name, f) {
      Promise.resolve().then(f).then(function (v) { window.yebTest.results[name] = v; },
                                     function (e) { window.yebTest.results[name] = 'failed: ' + e; });
      return 'started';
    },
  };

  // ClientOriginatedMessage { id, ping_request (field 144) }.
  window.ping = function (id) {
    window.yeb.postMessage(b64([0x08].concat(varint(id), varint(144 * 8 + 2), [0])));
  };

  // Both roads from this page, each answer on one line of the report.
  async function probe() {
    var out = [], c = window.yeb && window.yeb.constants ? Object.keys(window.yeb.constants) : [];
    var line = function (name, m) { out.push(name + ': ' + (m ? show(m) : 'no answer')); };
    out.push('constants: ' + c.length + ' ' + (c.join() === c.slice().sort().join() ? 'sorted' : 'unsorted'));
    out.push('macosVersion: ' + JSON.stringify(window.yeb.constants.macosVersion));
    line('ping', await send(request(0, 144, []), 0));
    line('bad-base64', await send('not base64!', null));
    line('no-id', await send(request(null, 144, []), null));
    // NotificationRequest { subscribe = true, type = settings change (2) }, twice.
    line('subscribe', await send(request(20, 107, num(1, 1).concat(num(2, 2))), 20));
    line('again', await send(request(21, 107, num(1, 1).concat(num(2, 2))), 21));
    var settingsChanged = waitFor(function () { return window.replies; }, function (m) {
      return m.id === 20 && m.fields.indexOf(1000) >= 0;
    });
    out.push('update: ' + showFetched(await fetchApi(request(22, 109, str(1, 'probe.note').concat(str(2, '"hello"'))))));
    var n = await settingsChanged;
    out.push('notified: ' + (n ? 'id=' + n.id + ' 1000 ' + (text(n.raw[1000][0]).indexOf('probe.note') >= 0 ? 'names the key' : 'other') : 'none'));
    line('settings', await send(request(23, 108, str(1, 'probe.note')), 23));
    out.push('scheme-ping: ' + showFetched(await fetchApi(request(24, 144, []))));
    out.push('get: ' + showFetched(await fetchApi(null, {method: 'GET'})));
    var report = out.join('\n') + '\n';
    var path = window.yeb.constants.home + '/probe-report.txt';
    // WriteFileRequest { path = FilePath { path }, data }.
    var written = await send(request(25, 105, len(1, str(1, path)).concat(str(2, report))), 25);
    document.title = written && written.error === null ? 'probe done' : 'probe failed';
  }
  // With "integrations=install" the page runs the onboarding's installation script, with
  // "integrations=uninstall" the onboarding's uninstall; before either it asks for the shells'
  // status, and it writes both answers to ~/integrations-report.txt.
  // An InstallResponse (reply field 113): "status <n>", or "result <n>" and the error's text.
  function installReply(msg) {
    if (!msg) return 'no answer';
    if (!msg.raw[113]) return show(msg);
    var inner = fieldsOf(msg.raw[113][0]);
    if (inner[2] !== undefined) return 'status ' + inner[2][0];
    var r = fieldsOf(inner[1][0]);
    return 'result ' + (r[1] ? r[1][0] : 0) + (r[2] ? ' ' + text(r[2][0]) : '');
  }
  async function integrations(action) {
    // InstallRequest { component = dotfiles, action = status } and OnboardingRequest { action }.
    var out = ['status: ' + installReply(await send(request(30, 133, num(2, 2)), 30))];
    if (action === 'install') {
      var done = await send(request(31, 118, num(1, 0)), 31);
      out.push('install: ' + (done ? show(done) : 'no answer'));
      out.push('status: ' + installReply(await send(request(32, 133, num(2, 2)), 32)));
    }
    var path = window.yeb.constants.home + '/integrations-report.txt';
    await send(request(33, 105, len(1, str(1, path)).concat(str(2, out.join('\n') + '\n'))), 33);
    // The uninstall ends the application once it has answered.
    if (action === 'uninstall') send(request(34, 118, num(1, 4)), 34);
  }
  // TelemetryTrackRequest { event = "autocomplete-insert", json_blob } (field 117), all at once.
  async function telemetry(n) {
    var blob = JSON.stringify({rootCommand: 'git', terminal: 'xterm', shell: 'bash'});
    var sent = [];
    for (var i = 0; i < n; i++) {
      sent.push(send(request(100 + i, 117, str(1, 'autocomplete-insert').concat(str(4, blob))), 100 + i));
    }
    var answers = await Promise.all(sent);
    var ok = answers.filter(function (m) { return m && m.error === null; }).length;
    var path = window.yeb.constants.home + '/telemetry-report.txt';
    await send(request(99, 105, len(1, str(1, path)).concat(str(2, 'answered: ' + ok + '\n'))), 99);
  }
  var events = /(^|[?&])telemetry=(\d+)(&|$)/.exec(location.search.slice(1));
  if (events) {
    var report = function () { telemetry(Number(events[2])); };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', report);
    else report();
  }
  var wanted = /(^|[?&])integrations=(install|uninstall)(&|$)/.exec(location.search.slice(1));
  if (wanted) {
    var run = function () { integrations(wanted[2]); };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
    else run();
  }
  // A test's requests, one at a time: ~/drive/<n>.req (n from 1) holds a request in base64; the
  // page posts it and writes the reply in base64 (or "no answer") to ~/drive/<n>.reply. Until the
  // next request is there, the page looks again every 100 ms.
  async function drive() {
    var dir = window.yeb.constants.home + '/drive/', own = 1000000;
    var pause = function () { return new Promise(function (r) { setTimeout(r, 100); }); };
    // The driver's own reads and writes keep ids apart from the test's.
    var ask = function (field, sub) { var id = own++; return send(request(id, field, sub), id); };
    for (var n = 1; ; ) {
      var got = await ask(104, len(1, str(1, dir + n + '.req')));
      var file = got && got.raw[102] ? fieldsOf(got.raw[102][0]) : null;
      if (!file || !file[2]) {
        await pause();
        continue;
      }
      var wanted = text(file[2][0]).trim(), id = fieldsOf(unb64(wanted))[1];
      window.yeb.postMessage(wanted);
      var reply = id ? await waitFor(function () { return window.replies; },
                                     function (m) { return m.id === id[0]; }, 180000) : null;
      await ask(105, len(1, str(1, dir + n + '.reply')).concat(str(2, reply ? reply.b64 : 'no answer')));
      n++;
    }
  }
  function atLoad(f) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f);
    else f();
  }
  if (/(^|[?&])drive(&|=|$)/.test(location.search.slice(1))) atLoad(drive);
  if (/(^|[?&])enabled-report(&|=|$)/.test(location.search.slice(1))) {
    atLoad(function () {
      var path = window.yeb.constants.home + '/enabled-report.txt';
      send(request(60, 105, len(1, str(1, path)).concat(str(2, 'enabled ' + window.yeb.enabled + '\n'))), 60);
    });
  }
  if (/(^|[?&])probe(&|=|$)/.test(location.search.slice(1))) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', probe);
    else probe();
  }
})();
