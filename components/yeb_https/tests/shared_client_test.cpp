/*
 * Drives the HTTPS client end to end against servers on this machine and checks what the caller
 * gets back: status, body, final address, error kind and error text. Certificates are made anew
 * with certtool, and a gnutls-serv child process presents them; plain HTTP cases use an in-process
 * server whose handler shapes each reply. Environment variables and the state reader are shared by
 * the whole process, so tests set them before building the client or certificate store that should
 * see them, and the fixture clears its own afterwards. Further tests cover proxy variables, the
 * user agent text, use from several threads and the wording of errors.
 */
#include "yeb_https/shared_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "torvo_test_harness/scoped_env.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_https_testing/test_server.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the child
// inherits the current environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sc = yeb_https::shared_client;
using yeb_https::error::HttpError;

// Binary mode keeps the bytes as given. The stream closes when the function returns, so a child
// process started afterwards reads the complete file.
void write_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}
// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The command goes through the shell unquoted, so paths in it must hold no spaces or shell
// characters. The result is the raw status from std::system; compare it with 0 only, since other
// values are not plain exit codes.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A scratch folder, and Y_CUSTOM_CERT restored after the test.
class ClientTest : public ::testing::Test {
 protected:
  // Starts with neither source of a custom certificate, so a variable set in the developer's shell
  // cannot change the size of the root store.
  void SetUp() override {
    dir_ = temp_.path();
    ::unsetenv("Y_CUSTOM_CERT");
    sc::set_state_reader(nullptr);
  }
  void TearDown() override {
    ::unsetenv("Y_CUSTOM_CERT");
    // The reader outlives the fixture. One left in place could be called by a later test, after
    // the locals it captured by reference are gone.
    sc::set_state_reader(nullptr);
  }
  torvo_test_harness::TempDir temp_{"yeb_request"};

  // A CA and a server certificate for localhost and 127.0.0.1 signed by it.
  void make_ca(const std::string& name) {
    // Each name gets its own subfolder, so make_ca("good") and make_ca("other") produce two
    // unrelated authorities side by side. The ASSERT checks below return from this helper alone,
    // not from the test that called it.
    const fs::path d = dir_ / name;
    fs::create_directories(d);
    // The "ca" and "cert_signing_key" entries are what allow this certificate to sign the
    // server's. Two days of validity are enough because the files are made anew for each test.
    write_file(d / "ca.tmpl", "cn = \"Test CA " + name + "\"\nca\ncert_signing_key\nexpiration_days = 2\n");
    // The names match the host in TlsServer::url(), so a refused connection cannot be blamed on a
    // host name mismatch.
    write_file(d / "srv.tmpl",
               "cn = localhost\ndns_name = localhost\nip_address = 127.0.0.1\ntls_www_server\nsigning_key\n"
               "encryption_key\nexpiration_days = 2\n");
    const std::string p = d.native() + "/";
    // The four commands depend on each other: each key must exist before its certificate, and the
    // self-signed authority before the server certificate it signs.
    ASSERT_EQ(run("certtool --generate-privkey --key-type=ecdsa --outfile " + p + "ca.key"), 0);
    ASSERT_EQ(run("certtool --generate-self-signed --load-privkey " + p + "ca.key --template " + p +
                  "ca.tmpl --outfile " + p + "ca.pem"),
              0);
    ASSERT_EQ(run("certtool --generate-privkey --key-type=ecdsa --outfile " + p + "srv.key"), 0);
    ASSERT_EQ(run("certtool --generate-certificate --load-privkey " + p + "srv.key --load-ca-certificate " +
                  p + "ca.pem --load-ca-privkey " + p + "ca.key --template " + p + "srv.tmpl --outfile " + p +
                  "srv.pem"),
              0);
  }

  fs::path dir_;
};

// gnutls-serv on a free port, ended with the test.
class TlsServer {
 public:
  // Returns once the child accepts connections or the tries run out; callers must check ok()
  // before using url(). The priority string is GnuTLS syntax and lets a test narrow the protocol
  // versions offered.
  TlsServer(const fs::path& cert, const fs::path& key, const std::string& priority = "NORMAL") {
    {
      // Borrows a free port from a short-lived server. The inner scope ends that server before the
      // spawn, as gnutls-serv could not listen on the port while it is held.
      TestServer probe([](const TestRequest&) { return std::string(); });
      port_ = probe.port();
    }
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"gnutls-serv",    "--http",      "--port",        port,
                                     "--x509certfile", cert.native(), "--x509keyfile", key.native(),
                                     "--priority",     priority,      "--quiet"};
    // The pointers refer to the strings in args, so args must stay alive and unchanged until the
    // spawn returns. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These actions take effect in the child only; the test's own output stays as it is.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number rather than setting errno, so 0 means the child was
    // started, not yet that it listens.
    ok_ = ::posix_spawnp(&pid_, "gnutls-serv", &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    // Wait until it listens.
    for (int i = 0; ok_ && i < 100; ++i) {
      // A new socket for each try, because the state of a socket after a failed connect is
      // unspecified. With 100 tries and 50 ms between them, the wait lasts about five seconds at
      // most.
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A bare TCP connection is enough to show that the port is open; no TLS handshake takes
      // place here.
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached when the spawn failed or when no try got a connection; the early return above is the
    // only way to keep ok_ true.
    ok_ = false;
  }
  ~TlsServer() {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    // The waitpid afterwards reaps the child, so no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

TEST_F(ClientTest, TrustsTheCustomCaAndRefusesAnUnknownOne) {
  make_ca("good");
  make_ca("other");
  TlsServer server(dir_ / "good/srv.pem", dir_ / "good/srv.key");
  ASSERT_TRUE(server.ok());

  // Refused first: the TLS layer resumes sessions per server, which would skip verification.
  ::setenv("Y_CUSTOM_CERT", (dir_ / "other/ca.pem").c_str(), 1);
  // Built after the variable is set, and a second client is built after it changes, so that each
  // one works with its own authority.
  auto strict = sc::build_client({});
  ASSERT_TRUE(strict);
  auto refused = strict->get(server.url());
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is<yeb_https::error::Error::Http>());
  EXPECT_EQ(refused.error().get<yeb_https::error::Error::Http>()->error.kind(), HttpError::Kind::Tls);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(refused.error().display().rfind("libsoup error: ", 0), 0u);

  ::setenv("Y_CUSTOM_CERT", (dir_ / "good/ca.pem").c_str(), 1);
  auto trusting = sc::build_client({});
  ASSERT_TRUE(trusting);
  auto resp = trusting->get(server.url());
  ASSERT_TRUE(resp) << resp.error().display();
  EXPECT_EQ(resp->status, 200u);
  EXPECT_FALSE(resp->body.empty());
}

TEST_F(ClientTest, RefusesProtocolsOlderThanTls12) {
  make_ca("good");
  ::setenv("Y_CUSTOM_CERT", (dir_ / "good/ca.pem").c_str(), 1);
  auto c = sc::build_client({});
  ASSERT_TRUE(c);
  // The priority string removes all protocol versions and adds one back, so TLS 1.1 is all this
  // server can speak.
  TlsServer old(dir_ / "good/srv.pem", dir_ / "good/srv.key", "NORMAL:-VERS-ALL:+VERS-TLS1.1");
  ASSERT_TRUE(old.ok());
  auto r = c->get(old.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "libsoup error: the server offered no TLS version of 1.2 or later");
  // Same client and same certificate with TLS 1.2, the lowest version accepted. Its success shows
  // that the refusal above came from the version and not from the certificate.
  TlsServer tls12(dir_ / "good/srv.pem", dir_ / "good/srv.key", "NORMAL:-VERS-ALL:+VERS-TLS1.2");
  ASSERT_TRUE(tls12.ok());
  auto ok = c->get(tls12.url());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->status, 200u);
}

TEST_F(ClientTest, GivesUpOnAServerThatNeverAnswers) {
  TestServer silent([](const TestRequest&) { return std::string(); }, /*answer=*/false);
  auto c = sc::build_client({base::Duration::from_secs(1)});
  ASSERT_TRUE(c);
  // Over http the client waits for a response, over https it is still waiting for the handshake.
  // Both waits must end as TimedOut, not as a TLS or connection error.
  for (const char* scheme : {"http", "https"}) {
    auto r = c->get(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port()) + "/");
    ASSERT_FALSE(r) << scheme;
    ASSERT_TRUE(r.error().is<yeb_https::error::Error::Http>()) << r.error().display();
    EXPECT_EQ(r.error().get<yeb_https::error::Error::Http>()->error.kind(), HttpError::Kind::TimedOut)
        << r.error().display();
  }
}

TEST_F(ClientTest, CookiesRedirectsAndDefaultHeaders) {
  TestServer server([](const TestRequest& r) {
    if (r.path == "/set") return ok_response("set", "Set-Cookie: sid=abc; Path=/\r\n");
    if (r.path == "/echo") {
      return ok_response("cookie=" + r.header("Cookie") + ";accept=" + r.header("Accept") +
                         ";ua=" + r.header("User-Agent"));
    }
    if (r.path.starts_with("/hop/")) {
      // "/hop/" is five characters long, so the rest is the number of redirects still to go:
      // /hop/2 leads to /hop/1, then to /hop/0, which answers "landed".
      const int n = std::stoi(r.path.substr(5));
      return n == 0 ? ok_response("landed") : redirect_response("/hop/" + std::to_string(n - 1));
    }
    return std::string("404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto c = sc::build_client({});
  ASSERT_TRUE(c);
  // The reply stores the cookie in this client; its Path=/ makes it apply to the /echo request
  // that follows.
  ASSERT_TRUE(c->get(base + "/set"));
  auto echo = c->get(base + "/echo");
  ASSERT_TRUE(echo);
  // The header carries the cleaned form of the user agent, not the raw text.
  EXPECT_EQ(echo->body, "cookie=sid=abc;accept=*/*;ua=" + sc::clean_user_agent(sc::user_agent()));
  // A request that names its own User-Agent sends that one instead.
  auto own = yeb_https::Request::get(base + "/echo");
  own.headers.emplace_back("User-Agent", "Torvo-CLI");
  auto named = c->send(own);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->body, "cookie=sid=abc;accept=*/*;ua=Torvo-CLI");

  // Another client has its own cookie store.
  auto other = sc::build_client({});
  // The echoed text starts with "cookie=;" only when no cookie was sent.
  EXPECT_EQ(other->get(base + "/echo")->body.find("cookie=;"), 0u);

  // Pins the limit from both sides: /hop/10 takes ten redirects and lands, /hop/11 needs an
  // eleventh and fails.
  auto ten = c->get(base + "/hop/10");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->body, "landed");
  EXPECT_EQ(ten->url, base + "/hop/0");
  auto eleven = c->get(base + "/hop/11");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().display(), "libsoup error: too many redirects");

  auto bad = c->get("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<yeb_https::error::Error::UrlParseError>());
}

TEST_F(ClientTest, StreamingGetHandsOverTheBodyInPieces) {
  std::string big(300'000, 'x');
  // A repeating alphabet can reveal pieces joined in the wrong order, which a run of one letter
  // would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  TestServer server([&](const TestRequest& r) {
    if (r.path == "/moved") return redirect_response("/big");
    return ok_response(big);
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto c = sc::build_client({});
  ASSERT_TRUE(c);
  std::string got;
  size_t pieces = 0;
  auto r = c->get_streaming(
      base + "/moved",
      [&](std::string_view chunk) {
        got.append(chunk);
        ++pieces;
        return true;
      },
      base::Duration::from_secs(60));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200u);
  // The body went to the callback, so the response keeps no copy of it.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->url, base + "/big");
  EXPECT_EQ(got, big);
  // More than one call shows that the body was not collected first and handed over whole.
  EXPECT_GT(pieces, 1u);

  // Returning false from the callback ends the transfer, and the caller sees Cancelled. The
  // nullopt sets no total time limit.
  auto stopped = c->get_streaming(
      base + "/big", [](std::string_view) { return false; }, std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().get<yeb_https::error::Error::Http>()->error.kind(), HttpError::Kind::Cancelled);
}

TEST_F(ClientTest, StreamingGetEndsAtItsTotalTimeout) {
  // The per-wait time-out is long; only the total bound can end this.
  TestServer silent([](const TestRequest&) { return std::string(); }, /*answer=*/false);
  auto c = sc::build_client({base::Duration::from_secs(3600)});
  ASSERT_TRUE(c);
  auto r = c->get_streaming(
      "http://127.0.0.1:" + std::to_string(silent.port()) + "/", [](std::string_view) { return true; },
      base::Duration::from_millis(300));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<yeb_https::error::Error::Http>()) << r.error().display();
  EXPECT_EQ(r.error().get<yeb_https::error::Error::Http>()->error.kind(), HttpError::Kind::TimedOut);
}

TEST_F(ClientTest, CustomCertFileFaultsAreLoggedAndSkipped) {
  make_ca("good");
  ::unsetenv("Y_CUSTOM_CERT");
  // The count without a custom certificate; each case below is measured against it.
  const size_t base_size = sc::create_default_root_cert_store().size();
  // Makes sure that the system's roots were really loaded, since comparing against an almost empty
  // store would prove little.
  EXPECT_GT(base_size, 100u);

  const std::string ca = read_file(dir_ / "good/ca.pem");
  const std::string key = read_file(dir_ / "good/ca.key");
  // One usable certificate between things to pass over: the leading text and the private key are
  // skipped without a message, while the last block has no end line and causes the single parse
  // error.
  write_file(dir_ / "mixed.pem", "junk before\n" + ca + key + "-----BEGIN CERTIFICATE-----\nAAAA\n");
  // The broken block comes first, so the one certificate added shows that reading goes on after an
  // error.
  write_file(dir_ / "badb64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + ca);
  ASSERT_EQ(run("certtool --certificate-info --infile " + (dir_ / "good/ca.pem").native() +
                " --outder --outfile " + (dir_ / "ca.der").native()),
            0);

  // `added` counts certificates beyond base_size, and `messages` must match in number and order.
  // The DER file holds no PEM block, so it adds nothing and logs nothing. A directory can be
  // opened but not read, hence the parse message and not the open one.
  struct Case {
    std::optional<std::string> env;
    size_t added;
    std::vector<std::string> messages;
  } cases[] = {
      {(dir_ / "mixed.pem").native(), 1, {"Failed to parse cert"}},
      {(dir_ / "badb64.pem").native(), 1, {"Failed to parse cert"}},
      {(dir_ / "ca.der").native(), 0, {}},
      {std::string(""), 0, {"Failed to open cert at"}},
      {(dir_ / "missing.pem").native(), 0, {"Failed to open cert at"}},
      {dir_.native(), 0, {"Failed to parse cert"}},
  };
  for (const auto& c : cases) {
    if (c.env) ::setenv("Y_CUSTOM_CERT", c.env->c_str(), 1);
    // Created anew for each case, so that the messages compared are those of this case alone.
    base::log::ScopedCapture capture;
    const size_t size = sc::create_default_root_cert_store().size();
    EXPECT_EQ(size, base_size + c.added) << *c.env;
    std::vector<std::string> messages;
    for (const auto& e : capture.sink().events()) {
      EXPECT_EQ(e.target, "yeb_request::shared_client");
      EXPECT_EQ(e.level, base::log::Level::Error);
      // ASSERT, not EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(e.field("path"), nullptr);
      EXPECT_EQ(*e.field("path"), *c.env);
      EXPECT_NE(e.field("err"), nullptr);
      messages.push_back(e.message);
    }
    EXPECT_EQ(messages, c.messages) << *c.env;
  }
}

TEST_F(ClientTest, EnvironmentPathWinsOverTheStateKey) {
  make_ca("good");
  const size_t base_size = sc::create_default_root_cert_store().size();
  // Counts how often the reader is asked, which is how the test tells the two sources apart.
  int calls = 0;
  sc::set_state_reader([&](std::string_view key) -> base::Result<std::optional<std::string>, base::BoxError> {
    ++calls;
    EXPECT_EQ(key, "Y_CUSTOM_CERT");
    return std::optional<std::string>((dir_ / "good/ca.pem").native());
  });
  // With the variable unset, the path comes from the reader and adds its one certificate.
  EXPECT_EQ(sc::create_default_root_cert_store().size(), base_size + 1);
  EXPECT_EQ(calls, 1);

  ::setenv("Y_CUSTOM_CERT", (dir_ / "missing.pem").c_str(), 1);
  base::log::ScopedCapture capture;
  EXPECT_EQ(sc::create_default_root_cert_store().size(), base_size);
  // Still 1: a path from the environment that cannot be opened does not fall back to the reader.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(capture.sink().contains("Failed to open cert at"));
  ::unsetenv("Y_CUSTOM_CERT");

  // A state value that is not a text reads as absent; a failing store is silent.
  sc::set_state_reader([](std::string_view) -> base::Result<std::optional<std::string>, base::BoxError> {
    return base::err(base::BoxError(base::StringError("database locked")));
  });
  base::log::ScopedCapture quiet;
  EXPECT_EQ(sc::create_default_root_cert_store().size(), base_size);
  EXPECT_TRUE(quiet.sink().events().empty());
}

TEST(UserAgent, NameOfTheExecutableAndPrintableAscii) {
  using sc::detail::user_agent_for;
  // Only the last extension is dropped, so "a.b.c" becomes "a.b", and a leading dot belongs to the
  // name. A missing path or a name that is not valid UTF-8 gives the fixed fallback name.
  EXPECT_EQ(user_agent_for("/opt/app/torvo_cli_desktop"), "torvo_cli_desktop-linux-x86_64-1.27.0");
  EXPECT_EQ(user_agent_for("/opt/app/tool.bin"), "tool-linux-x86_64-1.27.0");
  EXPECT_EQ(user_agent_for("/opt/app/.hidden"), ".hidden-linux-x86_64-1.27.0");
  EXPECT_EQ(user_agent_for("/opt/app/a.b.c"), "a.b-linux-x86_64-1.27.0");
  EXPECT_EQ(user_agent_for(std::nullopt), "unknown-rust-client-linux-x86_64-1.27.0");
  EXPECT_EQ(user_agent_for("/opt/\xFF.x"), "unknown-rust-client-linux-x86_64-1.27.0");
  const std::string spaced = user_agent_for("/opt/my app\xC3\xA9");
  EXPECT_EQ(spaced, "my app\xC3\xA9-linux-x86_64-1.27.0");
  // Cleaning removes the space and both bytes of the accented letter, as a header value should
  // hold printable ASCII only.
  EXPECT_EQ(sc::clean_user_agent(spaced), "myapp-linux-x86_64-1.27.0");
  // Depends on the name of the test executable; renaming that target means changing this text.
  EXPECT_EQ(sc::user_agent(), "yeb_https_tests-linux-x86_64-1.27.0");
}

TEST(ProxyVariables, UpperCaseFirstAndAnEmptyValueCountsAsUnset) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> vars;
    // An empty optional means that proxy_variables() must report the value as unset.
    std::optional<std::string> https, no_proxy;
  };
  const Row rows[] = {
      {"upper case wins",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "http://up:1",
       {}},
      {"an empty upper-case value hides the lower-case one",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}, {"no_proxy", "a.test"}},
       {},
       "a.test"},
      {"not UTF-8", {{"HTTPS_PROXY", "http://\xff:1"}}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    torvo_test_harness::ScopedEnv env;
    // All eight spellings are cleared first, so that a proxy configured on the developer's machine
    // cannot leak into a row.
    for (const char* n : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                          "NO_PROXY", "no_proxy"})
      env.unset(n);
    for (const auto& [k, v] : row.vars) env.set(k, v);
    const auto got = sc::proxy_variables();
    EXPECT_EQ(got.https, row.https);
    EXPECT_EQ(got.no_proxy, row.no_proxy);
    EXPECT_FALSE(got.all);
    EXPECT_FALSE(got.http);
  }
}

// The exclusion list is split as every stack of the process splits it: white space of any kind
// around an entry goes.
TEST(ProxyVariables, ExcludedHostsGoDirect) {
  // The two servers differ only in their body, so the text received tells which way the request
  // went.
  TestServer proxy([](const TestRequest&) { return ok_response("proxied"); });
  TestServer target([](const TestRequest&) { return ok_response("direct"); });
  torvo_test_harness::ScopedEnv env;
  for (const char* n : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                        "NO_PROXY", "no_proxy"})
    env.unset(n);
  env.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
  for (const auto& [no_proxy, want] :
       {std::pair{"", "proxied"}, std::pair{"other.test,\t127.0.0.1\n", "direct"}}) {
    SCOPED_TRACE(no_proxy);
    env.set("NO_PROXY", no_proxy);
    // Built inside the loop, after NO_PROXY is set, so that each row is tried with a new client.
    auto c = sc::build_client({});
    ASSERT_TRUE(c) << c.error().display();
    auto got = c->get(url);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->body, want);
  }
}

TEST(SharedClient, BuiltOnceForEveryCaller) {
  // Each thread fills its own optional, and the joins come before the first read, so no lock is
  // needed.
  std::optional<yeb_https::Client> a, b;
  std::thread t1([&] { a = sc::client(); });
  std::thread t2([&] { b = sc::client(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  TestServer server([](const TestRequest&) { return ok_response("hi"); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The requests run on other threads than those that fetched the client, and at the same time.
  // Both threads are joined before the server they talk to goes out of scope.
  std::thread u1([&] { EXPECT_EQ(a->get(url)->body, "hi"); });
  std::thread u2([&] { EXPECT_EQ(b->get(url)->body, "hi"); });
  u1.join();
  u2.join();
}

TEST(RequestError, TextsAndCauses) {
  using yeb_https::error::Error;
  EXPECT_EQ(Error(Error::NoClient{}).display(), "No client");
  EXPECT_EQ(Error(Error::NoToken{}).display(), "No token");
  // The Debug form is the bare variant name, unlike the display text "No client" for the same
  // error.
  EXPECT_EQ(base::debug(Error(Error::NoClient{})), "NoClient");
  EXPECT_EQ(Error(Error::UrlParseError{"empty host"}).display(), "Url parse error: empty host");
  EXPECT_EQ(Error(base::IoError(base::IoErrorKind::Other, "x")).display(), "Io error: x");
  // Converts implicitly from the lower layer's error, which must then be reachable through
  // source() as well as appear in the text.
  Error dir = yeb_util::directories::DirectoryError(yeb_util::directories::DirectoryError::NoHomeDirectory{});
  EXPECT_EQ(dir.display(), "Dir error: home directory not found");
  ASSERT_NE(dir.source(), nullptr);
  EXPECT_EQ(Error(Error::Settings{base::BoxError(base::StringError("locked"))}).display(),
            "Settings error: locked");
  EXPECT_EQ(Error(yeb_https::halfpost::HalfpostError::NoCookie{}).display(),
            "Halfpost error: no Halfpost cookie found: run `hpinit -s` to refresh the cookie");
}

}  // namespace
