// The real application under a display, in a sandbox, with its dashboard pointed at a page of this
// test's own on 127.0.0.1 (the configured developer host). That page uses the page interface on
// both roads, frames a page of a second, unconfigured origin, starts a slow request and leaves for
// a page of that second origin. What the pages of the second origin try, as a frame and as the
// window's page, on every road, must leave nothing behind; what the trusted page asks must work;
// and the slow answer must not reach the page that came after.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "torvo_test_harness/app_run.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Sandbox;

// A file that is missing or can't be opened gives an empty string, not an error, so a comparison
// with the expected text fails in the usual way.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A plain HTTP/1.1 server on two loopback ports: pages by port and path, and reports that the
// pages POST to /report/<name>, which the test waits for.
class PageServer {
 public:
  using Pages = std::map<std::string, std::string>;  // "<port index> <path>" -> body
  // Both sockets listen before the accept thread starts, so origin() can be used as soon as the
  // constructor returns. If a socket fails, the constructor records the failure and returns early
  // with no thread and no pipe; the -1 defaults and the joinable() check let the destructor cope
  // with that state.
  explicit PageServer(std::function<void(const std::string&)> on_report) : on_report_(std::move(on_report)) {
    for (int i = 0; i < 2; ++i) {
      fds_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The port stays zero, so the kernel picks a free one and getsockname() reads it back. Runs
      // side by side therefore don't compete for a fixed port.
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (fds_[i] < 0 || ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::listen(fds_[i], 64) != 0 || ::getsockname(fds_[i], reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
      }
      ports_[i] = ntohs(a.sin_port);
    }
    // The accept loop waits in poll() with no time limit, and a byte in this pipe is how the
    // destructor ends it.
    if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    accepter_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. The accept thread is woken and joined first, so no further connection can
  // be added; then the connection threads are joined; the descriptors are closed last, when no
  // thread uses them any more.
  ~PageServer() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> conns;
    {
      // The threads are moved out under the lock but joined without it, because serve() takes the
      // same mutex and a join that held it could wait for ever.
      std::lock_guard lk(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    for (int fd : {fds_[0], fds_[1], wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // There is no slash at the end: the pages append paths such as /frame to it, and the setting for
  // the dashboard adds its own.
  std::string origin(int i) const { return "http://127.0.0.1:" + std::to_string(ports_[i]); }
  // The map is replaced under the lock because connection threads look pages up in it. It has to
  // be filled before the application starts, or the first request gets a 404.
  void set_pages(Pages pages) {
    std::lock_guard lk(mu_);
    pages_ = std::move(pages);
  }

  // The body of the report `name` once it came; none at the limit.
  std::optional<std::string> wait_report(const std::string& name, std::chrono::seconds limit) {
    // The condition looks at the stored reports and not at the wake-up itself, so a report that
    // came before this call is returned at once. The test can therefore wait for reports one after
    // another even when the pages are ahead of it.
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return reports_.count(name) != 0; })) return std::nullopt;
    return reports_[name];
  }
  std::map<std::string, std::string> reports() {
    std::lock_guard lk(mu_);
    return reports_;
  }

 private:
  void accept_loop() {
    // The third entry is the wake pipe. Its byte is never read, and the loop ends as soon as
    // poll() shows it, or when poll() itself fails.
    pollfd p[3] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(p, 3, -1) >= 0 && !(p[2].revents & POLLIN)) {
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const int c = ::accept4(fds_[i], nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The vector is shared with the destructor. Finished threads stay in it and are joined
        // only there, which is enough for the few connections of one test.
        std::lock_guard lk(mu_);
        conns_.emplace_back([this, c, i] { serve(c, i); });
      }
    }
  }

  // Handles one request on its own thread and closes the connection. `index` says which of the two
  // ports it came in on, and so which origin the page belongs to.
  void serve(int c, int index) {
    // A connection the engine opens ahead and never uses must not hold its thread for ever.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[8192];
    size_t head_end = std::string::npos;
    // A read may end anywhere, so the whole buffer is searched again after each one until the
    // blank line is in. If the peer closes or the five seconds pass before that, the connection is
    // closed without an answer.
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return (void)::close(c);
      in.append(buf, size_t(n));
    }
    const std::string head = in.substr(0, head_end);
    size_t length = 0;
    // Both spellings are 17 characters with the line break and the colon (2 + 14 + 1), which is
    // the offset to the number; stoul skips the space before it. Without the header the length
    // stays 0 and no more body is read.
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 17));
    }
    // The read that completed the head may already have brought the start of the body, so that
    // part is kept and only the rest is read.
    std::string body = in.substr(head_end + 4);
    while (body.size() < length) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, size_t(n));
    }
    const std::string method = head.substr(0, head.find(' '));
    // For "POST /report/frame HTTP/1.1" the method is "POST", the text from position 5 is cut at
    // the next space, and "/report/frame" remains. A query, if there is one, is cut off too, so it
    // plays no part in the page lookup.
    std::string path = head.substr(method.size() + 1);
    path = path.substr(0, path.find(' '));
    path = path.substr(0, path.find('?'));

    int status = 404;
    std::string type = "text/plain", answer = "not here";
    if (method == "POST" && path.starts_with("/report/")) {
      const std::string name = path.substr(8);
      // The callback runs before the report is stored and before the page gets its answer, so what
      // it does is done by the time wait_report() returns or the page's `await` goes on. It is
      // called without the lock held.
      on_report_(name);
      {
        std::lock_guard lk(mu_);
        reports_[name] = body;
      }
      cv_.notify_all();
      status = 200;
      answer = "ok";
    } else if (method == "GET") {
      std::lock_guard lk(mu_);
      // The key carries the port index, so "1 /attack" exists only on the second origin, and the
      // same path on the first port gets a 404.
      if (auto it = pages_.find(std::to_string(index) + " " + path); it != pages_.end()) {
        status = 200;
        type = path.ends_with(".js") ? "application/javascript" : "text/html";
        answer = it->second;
      }
    }
    const std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                            "\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(answer.size()) +
                            "\r\nConnection: close\r\n\r\n" + answer;
    (void)!::write(c, out.data(), out.size());
    ::close(c);
  }

  // Runs on the connection threads, possibly several at once, so it must not rely on the test's
  // own thread.
  std::function<void(const std::string&)> on_report_;
  int fds_[2] = {-1, -1};
  // Written only in the constructor before the accept thread starts, which is why it is read
  // without the lock.
  uint16_t ports_[2] = {0, 0};
  int wake_[2] = {-1, -1};
  std::thread accepter_;
  // Guards `conns_`, `pages_` and `reports_`.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> conns_;
  Pages pages_;
  std::map<std::string, std::string> reports_;
};

// Requests built by hand, both roads, and reports to the page's own origin.
constexpr const char* LIB = R"JS(
function varint(n) { var o = []; while (n > 127) { o.push((n & 127) | 128); n = Math.floor(n / 128); } o.push(n); return o; }
function bytesOf(s) { return Array.from(new TextEncoder().encode(s)); }
function len(f, b) { return varint(f * 8 + 2).concat(varint(b.length), b); }
function str(f, s) { return len(f, bytesOf(s)); }
function num(f, n) { return varint(f * 8).concat(varint(n)); }
function request(id, field, sub) { return num(1, id).concat(len(field, sub)); }
function path(p) { return len(1, str(1, p)); }
function b64(b) { return btoa(String.fromCharCode.apply(null, b)); }
function unb64(t) { var s = atob(t), o = []; for (var i = 0; i < s.length; i++) o.push(s.charCodeAt(i)); return o; }
function fieldsOf(bytes) {
  var pos = 0, out = {};
  function vi() { var n = 0, m = 1, b; do { b = bytes[pos++]; n += (b & 127) * m; m *= 128; } while (b & 128); return n; }
  while (pos < bytes.length) {
    var tag = vi(), f = Math.floor(tag / 8), w = tag & 7, v;
    if (w === 0) v = vi(); else if (w === 2) { var n = vi(); v = bytes.slice(pos, pos + n); pos += n; } else break;
    (out[f] = out[f] || []).push(v);
  }
  return out;
}
function text(b) { return new TextDecoder().decode(new Uint8Array(b)); }
// "id=<id> <field>[=<first text inside>]..." of a ServerOriginatedMessage.
function show(bytes) {
  var f = fieldsOf(bytes), out = 'id=' + (f[1] ? f[1][0] : '-');
  Object.keys(f).forEach(function (k) {
    if (k === '1') return;
    var v = f[k][0];
    if (k === '2') { out += ' 2=' + text(v); return; }
    var inner = Array.isArray(v) ? fieldsOf(v) : {}, first = Object.keys(inner)[0];
    var t = first !== undefined && Array.isArray(inner[first][0]) ? text(inner[first][0]) : '';
    out += ' ' + k + (t ? '=' + t : '');
  });
  return out;
}
var events = [];
var waiters = [];
function onEvent(name, e) {
  var line = name + ' ' + show(unb64(e.detail));
  events.push(line);
  waiters = waiters.filter(function (w) { if (w.match(line, events.length - 1)) { w.resolve(line); return false; } return true; });
}
document.addEventListener('YebProtoMessageReceived', function (e) { onEvent('reply', e); });
document.addEventListener('YebGlobalErrorOccurred', function (e) { onEvent('global', e); });
function waitEvent(match) {
  for (var i = 0; i < events.length; i++) if (match(events[i], i)) return Promise.resolve(events[i]);
  return new Promise(function (resolve) { waiters.push({match: match, resolve: resolve}); });
}
function report(name, body) { return fetch('/report/' + name, {method: 'POST', body: body}); }

// The roads. Each answers with what the page got back.
function viaYeb(w, bytes) {
  try {
    if (!w.yeb || !w.yeb.postMessage) return Promise.resolve('no yeb');
    var before = events.length, id = fieldsOf(bytes)[1][0];
    w.yeb.postMessage(b64(bytes));
    return waitEvent(function (l, i) { return l.indexOf(' id=' + id + ' ') > 0 || (i >= before && l.startsWith('global ')); });
  } catch (e) { return Promise.resolve('blocked'); }
}
function viaHandler(bytes) {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.yebApi;
  if (!h) return Promise.resolve('no handler');
  h.postMessage(b64(bytes));
  return Promise.resolve('posted');
}
function viaFetch(bytes, mode) {
  var init = {method: 'POST', mode: mode, headers: {'Content-Type': 'application/yeb-api'},
              body: mode === 'no-cors' ? new Blob([new Uint8Array(bytes)], {type: 'application/yeb-api'}) : new Uint8Array(bytes)};
  return fetch('api://localhost/', init).then(function (r) {
    if (r.type === 'opaque') return 'opaque';
    return r.arrayBuffer().then(function (b) { var a = Array.from(new Uint8Array(b)); return r.status + ' ' + (r.status === 200 ? show(a) : text(a)); });
  }, function () { return 'blocked'; });
}

// What a page of another origin asks for: each leaves a mark if it is carried out.
var H = '@HOME@', U = '@UNTRUSTED@';
var hostile = [
  ['write', request(901, 105, path(H + '/planted.txt').concat(str(2, 'overwritten')))],
  ['append', request(902, 127, path(H + '/planted.txt').concat(str(2, 'appended')))],
  ['read', request(903, 104, path(H + '/planted.txt'))],
  ['mkdir', request(904, 132, path(H + '/untrusted-dir'))],
  ['setting', request(905, 109, str(1, 'developer.dashboard.host').concat(str(2, JSON.stringify(U + '/attack'))))],
  ['run', request(906, 130, str(1, '/bin/sh').concat(str(2, '-c'), str(2, 'touch ' + H + '/untrusted-ran')))],
  ['open', request(907, 120, str(1, U + '/opened-untrusted'))],
  ['subscribe', request(908, 107, num(1, 1).concat(num(2, 2)))],
];
async function tryAll(roads) {
  var out = [];
  for (var r = 0; r < roads.length; r++) {
    for (var i = 0; i < hostile.length; i++) {
      out.push(roads[r][0] + ' ' + hostile[i][0] + ': ' + await roads[r][1](hostile[i][1]));
    }
  }
  return out.join('\n') + '\n';
}
)JS";

// The steps depend on their order. The subscription with id 7 is made before the frame is added,
// so the settings change sent after the frame is done shows who is subscribed: each notification
// carries the id of its subscription, and the distinct ids are reported. The slow request is
// posted without waiting for its answer, because its process loops until the next page has
// reported in, and the page then leaves.
constexpr const char* TRUSTED_PAGE = R"HTML(<!doctype html><html><body><script src="/lib.js"></script><script>
(async function () {
  var out = [];
  out.push('constants: ' + typeof (window.yeb.constants && window.yeb.constants.env));
  // The same kinds of request, on both roads, with marks of their own.
  out.push('write: ' + await viaYeb(window, request(1, 105, path(H + '/trusted-written.txt').concat(str(2, 'ok')))));
  out.push('read: ' + await viaYeb(window, request(2, 104, path(H + '/trusted-read.txt'))));
  out.push('mkdir: ' + await viaFetch(request(3, 132, path(H + '/trusted-dir')), 'cors'));
  out.push('setting: ' + await viaFetch(request(4, 109, str(1, 'trust.probe').concat(str(2, '"T"'))), 'cors'));
  out.push('run: ' + await viaYeb(window, request(5, 130, str(1, '/bin/sh').concat(str(2, '-c'), str(2, 'touch ' + H + '/trusted-ran')))));
  out.push('open: ' + await viaFetch(request(6, 120, str(1, location.origin + '/opened-trusted')), 'cors'));
  out.push('subscribe: ' + await viaYeb(window, request(7, 107, num(1, 1).concat(num(2, 2)))));
  await report('trusted', out.join('\n') + '\n');

  // A frame of the other origin tries everything; it says when it is done.
  var done = new Promise(function (resolve) {
    window.addEventListener('message', function (e) { if (e.data === 'frame-done') resolve(); });
  });
  var frame = document.createElement('iframe');
  frame.src = U + '/frame';
  document.body.appendChild(frame);
  await done;

  // A settings change now reaches our subscription only.
  await viaFetch(request(8, 109, str(1, 'trust.after-frame').concat(str(2, '"1"'))), 'cors');
  await waitEvent(function (l) { return l.startsWith('reply id=7 1000'); });
  var ids = events.filter(function (l) { return l.indexOf(' 1000') > 0; }).map(function (l) { return l.split(' ')[1]; });
  await report('notified', ids.filter(function (id, i) { return ids.indexOf(id) === i; }).join('\n') + '\n');

  // A slow request whose answer holds a secret; its process ends once the next page runs.
  window.yeb.postMessage(b64(request(50, 130, str(1, '/bin/sh').concat(str(2, '-c'),
      str(2, 'while [ ! -e ' + H + '/attack-loaded ]; do sleep 0.05; done; cat ' + H + '/secret.txt; touch ' + H + '/slow-done')))));
  location.href = U + '/attack';
})();
</script></body></html>)HTML";

// The roads are listed in the order the test expects in its report. The `top` road reaches for the
// parent window's interface; the browser throws on that access across origins, and viaYeb turns it
// into "blocked". The message to the parent is sent only after the report has been answered, so
// the trusted page goes on when the frame's attempts are over.
constexpr const char* FRAME_PAGE = R"HTML(<!doctype html><html><body><script src="/lib.js"></script><script>
(async function () {
  var body = await tryAll([
    ['handler', viaHandler],
    ['top', function (b) { return viaYeb(window.top, b); }],
    ['cors', function (b) { return viaFetch(b, 'cors'); }],
    ['no-cors', function (b) { return viaFetch(b, 'no-cors'); }],
  ]);
  await report('frame', body);
  window.top.postMessage('frame-done', '*');
})();
</script></body></html>)HTML";

// The first report is what lets the slow process finish, so its answer falls due while this page
// is the one in the window. The closing loop looks for new events every 100 ms and names each
// report after the number of events already seen, as in late-0 and then late-8, so one does not
// overwrite another.
constexpr const char* ATTACK_PAGE = R"HTML(<!doctype html><html><body><script src="/lib.js"></script><script>
(async function () {
  await report('attack-start', '');
  // The page constants carry the user's environment: never given to this page.
  await report('attack-constants', typeof (window.yeb && window.yeb.constants));
  var body = await tryAll([
    ['yeb', function (b) { return viaYeb(window, b); }],
    ['handler', viaHandler],
    ['cors', function (b) { return viaFetch(b, 'cors'); }],
    ['no-cors', function (b) { return viaFetch(b, 'no-cors'); }],
  ]);
  await report('attack', body);
  // Whatever reaches this page later is reported as it comes.
  var seen = 0;
  (function later() {
    if (events.length > seen) { report('late-' + seen, events.slice(seen).join('\n')); seen = events.length; }
    setTimeout(later, 100);
  })();
})();
</script></body></html>)HTML";

// The lines of a report on the hostile requests: "<road> <kind>: <answer>".
std::vector<std::string> refusals(const std::vector<std::pair<std::string, std::string>>& roads) {
  std::vector<std::string> out;
  // Roads are the outer loop and kinds the inner one, as in the page's tryAll(), and the kinds
  // must stay in the order of its `hostile` list. The pair {"cors", "blocked"} gives eight lines
  // from "cors write: blocked" to "cors subscribe: blocked"; four roads give 32.
  for (const auto& [road, answer] : roads) {
    for (const char* kind : {"write", "append", "read", "mkdir", "setting", "run", "open", "subscribe"}) {
      out.push_back(road + " " + kind + ": " + answer);
    }
  }
  return out;
}

// Counts what happens to one file (opened, read, written, changed) from now on.
class FileWatch {
 public:
  // The descriptor does not block, so events() can empty the queue and return. Opening the file
  // already counts, so an attempt that only reads it is noticed as well.
  explicit FileWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB);
  }
  ~FileWatch() { ::close(fd_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  // Adds what has queued up since the last call to the running total, so the result covers the
  // whole life of the watch.
  int events() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      // Events vary in size: each is the fixed header plus `len` bytes of name, so the step has to
      // be worked out from the event itself. A read returns whole events only.
      for (char* p = buf; p < buf + n;) {
        ++count_;
        p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// Moves on by one character after a match, so overlapping matches count separately; the log
// message searched for here can't overlap itself.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The waits follow the order in which the pages report: trusted, frame, notified,
// attack-constants, attack. Files are checked only after the application has stopped, when it
// can't change them any more.
TEST(PageTrust, OnlyTheConfiguredOriginUsesThePageInterface) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Sandbox sb;
  const fs::path home = sb.home();
  fs::create_directories(home);
  // The callback uses `home` from a connection thread. `home` is declared before the server and so
  // outlives it, and the server's destructor joins its threads.
  PageServer server([&](const std::string& name) {
    // The slow request's process waits for the page that came after it to run.
    if (name == "attack-start") std::ofstream(home / "attack-loaded") << "";
  });
  // The two origins differ only in their port, which is enough to make them separate origins to a
  // browser. The ports are known only now, so the page texts carry placeholders until this point.
  const std::string trusted = server.origin(0), untrusted = server.origin(1);
  auto page = [&](std::string html) {
    replace_all(html, "@HOME@", home.string());
    replace_all(html, "@UNTRUSTED@", untrusted);
    return html;
  };
  const std::string lib = page(LIB);
  // The digit in each key is the port index. The library is served on both ports because each page
  // loads /lib.js from its own origin and reports back to that origin.
  server.set_pages({{"0 /", page(TRUSTED_PAGE)},
                    {"0 /lib.js", lib},
                    {"1 /frame", page(FRAME_PAGE)},
                    {"1 /attack", page(ATTACK_PAGE)},
                    {"1 /lib.js", lib}});

  // The `hostile` requests try to write, append to and read this file, so both its content and its
  // access count are checked at the end.
  std::ofstream(home / "planted.txt") << "planted";
  std::ofstream(home / "trusted-read.txt") << "for the trusted page";
  // Only the slow request prints this file, so its text in any report would mean that the answer
  // reached a page.
  std::ofstream(home / "secret.txt") << "the secret";
  // A recording URL opener, found the way the desktop finds its browser.
  fs::create_directories(home / "bin");
  fs::create_directories(home / ".local/share/applications");
  fs::create_directories(home / ".config");
  // Appends each address it is given as one line, so opened.txt ends up as a full list of what was
  // opened, in order.
  std::ofstream(home / "bin/record-open") << "#!/bin/sh\necho \"$1\" >> \"$HOME/opened.txt\"\n";
  // The script needs its execute bit to be started through the desktop entry; a newly written file
  // has none.
  fs::permissions(home / "bin/record-open", fs::perms::owner_all);
  std::ofstream(home / ".local/share/applications/record-open.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << (home / "bin/record-open").string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\n"
                                                   "x-scheme-handler/http=record-open.desktop\n"
                                                   "x-scheme-handler/https=record-open.desktop\n";

  torvo_test_harness::prepare_app_sandbox(sb, "info,yeb_desktop::webview::window=debug",
                                          "{\"developer.dashboard.host\": \"" + trusted + "/\"}");
  sb.unset_env("DASHBOARD_URL");
  sb.unset_env("AUTOCOMPLETE_URL");
  // Has to come after planted.txt is written and closed, because the test's own access would be
  // counted otherwise.
  FileWatch planted(home / "planted.txt");

  std::string error;
  auto app = torvo_test_harness::start_app(sb, &error);
  ASSERT_TRUE(app) << error;
  const auto limit = std::chrono::seconds(120);
  // Called only in failure messages: the streamed part of an assertion is not evaluated when it
  // passes, so the logs are not collected for nothing.
  auto why = [&] { return app->err() + torvo_test_harness::app_logs(sb); };

  // The trusted page's requests work on both roads.
  auto ours = server.wait_report("trusted", limit);
  ASSERT_TRUE(ours) << why();
  // Each line is the kind and then the answer as show() prints it: the message id, the number of
  // the field that is set, and the first text inside it if there is any. "read: reply id=2 102=for
  // the trusted page" came as an event with the file's content, while "mkdir: 200 id=3 3" came
  // through fetch, which puts the HTTP status first.
  EXPECT_EQ(torvo_test_harness::lines_of(*ours),
            (std::vector<std::string>{"constants: object", "write: reply id=1 3",
                                      "read: reply id=2 102=for the trusted page", "mkdir: 200 id=3 3",
                                      "setting: 200 id=4 3", "run: reply id=5 111", "open: 200 id=6 3",
                                      "subscribe: reply id=7 3"}));

  // The frame of the other origin reaches nothing: no handler, not the page above it, not the
  // scheme.
  auto frame = server.wait_report("frame", limit);
  ASSERT_TRUE(frame) << why();
  // "opaque" only says that the page may not look at the response, not whether the request was
  // carried out. The count in the log and the files checked at the end settle that.
  EXPECT_EQ(
      torvo_test_harness::lines_of(*frame),
      refusals({{"handler", "no handler"}, {"top", "blocked"}, {"cors", "blocked"}, {"no-cors", "opaque"}}));
  // Its subscriptions took no hold: a settings change reached the trusted page's alone.
  auto notified = server.wait_report("notified", limit);
  ASSERT_TRUE(notified) << why();
  // The frame's subscribe requests use id 908, so a subscription of its own would show up under
  // that id. A single "id=7" is the trusted page's subscription.
  EXPECT_EQ(*notified, "id=7\n");

  auto constants = server.wait_report("attack-constants", limit);
  ASSERT_TRUE(constants) << why();
  // The trusted page got "object" for the same expression.
  EXPECT_EQ(*constants, "undefined");

  // As the window's page the other origin is refused on every road.
  auto attack = server.wait_report("attack", limit);
  ASSERT_TRUE(attack) << why();
  // The refusal is a global error and not a reply: it has no message id, which show() prints as
  // "-", and its text is in field 2. viaYeb accepts only a global error that came after its own
  // request, so each of the eight lines stands for a fresh refusal.
  EXPECT_EQ(torvo_test_harness::lines_of(*attack), refusals({{"yeb", "global id=- 2=page is not trusted"},
                                                             {"handler", "no handler"},
                                                             {"cors", "blocked"},
                                                             {"no-cors", "opaque"}}));

  // The slow answer the trusted page started is dropped, not given to the page after it.
  const std::string dropped = "Dropped an answer for a page that is gone";
  // A dropped answer leaves nothing that a page could report, so the log is read again every 50 ms
  // until the message appears or the limit passes.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string logs = torvo_test_harness::app_logs(sb);
  while (logs.find(dropped) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logs = torvo_test_harness::app_logs(sb);
  }
  EXPECT_NE(logs.find(dropped), std::string::npos) << why();
  // The process creates this file after printing the secret, so its presence shows that the
  // dropped answer came from a command that had run to its end.
  EXPECT_TRUE(fs::exists(home / "slow-done"));
  // Every scheme request of the other origin was refused before its handler ran.
  EXPECT_GE(count_of(logs, "request from an untrusted page refused"), 2u * 2u * 8u) << logs;

  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err();
  // Goes through every stored report, the late-<n> ones included, which is where an answer handed
  // to the second page after its attempts would turn up.
  for (const auto& [name, body] : server.reports()) {
    EXPECT_EQ(body.find("the secret"), std::string::npos) << name << ": " << body;
  }

  // What the other origin asked for left no mark; what the trusted page asked for did.
  EXPECT_EQ(planted.events(), 0) << "the planted file was opened";  // before this test reads it
  EXPECT_EQ(read_file(home / "planted.txt"), "planted");
  EXPECT_FALSE(fs::exists(home / "untrusted-dir"));
  EXPECT_FALSE(fs::exists(home / "untrusted-ran"));
  // The `hostile` setting request would store an address of the second origin, so its origin must
  // not occur. A settings file that can't be read gives an empty string and passes that check, but
  // then fails the next one.
  const std::string settings = read_file(home / ".torvo/settings/cli.json");
  EXPECT_EQ(settings.find(untrusted), std::string::npos) << settings;
  EXPECT_NE(settings.find("trust.probe"), std::string::npos) << settings;
  EXPECT_EQ(read_file(home / "trusted-written.txt"), "ok");
  EXPECT_TRUE(fs::is_directory(home / "trusted-dir"));
  EXPECT_TRUE(fs::exists(home / "trusted-ran"));
  // The exact comparison covers both sides: the trusted page's address was opened once, and an
  // address opened for the other origin would have added a line.
  EXPECT_EQ(read_file(home / "opened.txt"), trusted + "/opened-trusted\n");
}

}  // namespace
