// With "road" in the query the popup page subscribes to the terminal's edit buffer, key bindings and
// prompts, and keeps ~/road-report.txt: "ready" once subscribed, then one line per notification.
(function () {
  if (!/(^|[?&])road(&|=|$)/.test(location.search.slice(1))) return;
  var t = window.yebTest, lines = [], nextId = 50, writing = Promise.resolve();
  // NotificationRequest { subscribe = true, type } with message id `id`.
  function subscribe(id, type) {
    return t.send(t.request(id, 107, t.num(1, 1).concat(t.num(2, type))), id);
  }
  // Each version of the report replaces the last whole (WriteFileRequest renames it into place).
  function add(line) {
    lines.push(line);
    var report = lines.join('\n') + '\n';
    writing = writing.then(function () {
      var id = nextId++, path = window.yeb.constants.home + '/road-report.txt';
      return t.send(t.request(id, 105, t.len(1, t.str(1, path)).concat(t.str(2, report))), id);
    });
  }
  function textOf(f, n) {
    return f[n] ? t.text(f[n][0]) : '-';
  }
  // Notification: edit buffer (1), prompt (3), key binding (6).
  document.addEventListener('YebProtoMessageReceived', function (e) {
    var m = window.replies[window.replies.length - 1];
    if (!m || !m.raw[1000]) return;
    var n = t.fieldsOf(m.raw[1000][0]);
    if (n[1]) {
      var eb = t.fieldsOf(n[1][0]);
      add('edit: id=' + m.id + ' buffer=' + textOf(eb, 3) + ' cursor=' + (eb[2] ? eb[2][0] : '-') +
          ' session=' + textOf(eb, 1));
    } else if (n[6]) {
      add('key: id=' + m.id + ' action=' + textOf(t.fieldsOf(n[6][0]), 2));
    } else if (n[3]) {
      add('prompt: id=' + m.id + ' session=' + textOf(t.fieldsOf(n[3][0]), 1));
    }
  });
  async function start() {
    var got = [await subscribe(40, 1), await subscribe(41, 6), await subscribe(42, 3)];
    var failed = got.filter(function (m) { return !m || m.error !== null; });
    add(failed.length ? 'subscribe failed: ' + failed.map(function (m) { return m ? t.show(m) : 'no answer'; }).join(', ') : 'ready');
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
