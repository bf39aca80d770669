#include "fake_spec_host/fake_spec_host.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/ascii.h"

namespace fake_spec_host {

namespace {

using base::ascii::iequals;

void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

struct Key {
  gnutls_x509_privkey_t k = nullptr;
  Key() {
    check(gnutls_x509_privkey_init(&k), "key init");
    check(
        gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key generation");
  }
  ~Key() { gnutls_x509_privkey_deinit(k); }
};

struct Cert {
  gnutls_x509_crt_t c = nullptr;
  Cert() { check(gnutls_x509_crt_init(&c), "certificate init"); }
  ~Cert() { gnutls_x509_crt_deinit(c); }
};

void fill(Cert& cert, Key& key, unsigned char serial, const char* dn) {
  const time_t now = std::time(nullptr);
  check(gnutls_x509_crt_set_version(cert.c, 3), "version");
  check(gnutls_x509_crt_set_serial(cert.c, &serial, 1), "serial");
  check(gnutls_x509_crt_set_activation_time(cert.c, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(cert.c, now + 30 * 86400), "expiration");
  const char* err = nullptr;
  check(gnutls_x509_crt_set_dn(cert.c, dn, &err), "subject");
  check(gnutls_x509_crt_set_key(cert.c, key.k), "public key");
  unsigned char id[64];
  size_t id_len = sizeof id;
  check(gnutls_x509_crt_get_key_id(cert.c, 0, id, &id_len), "key id");
  check(gnutls_x509_crt_set_subject_key_id(cert.c, id, id_len), "subject key id");
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  auto all = header("Cookie");
  if (!all) return std::nullopt;
  std::string_view rest = *all;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

Reply Reply::ok(std::string body, std::string content_type) {
  Reply r;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct Authority::Keys {
  gnutls_certificate_credentials_t creds = nullptr;
  ~Keys() {
    if (creds) gnutls_certificate_free_credentials(creds);
  }
};

Authority::Authority(const std::filesystem::path& dir) : keys_(std::make_unique<Keys>()) {
  Key ca_key, server_key;
  Cert ca, server;
  fill(ca, ca_key, 1, "CN=Fake spec host authority");
  check(gnutls_x509_crt_set_basic_constraints(ca.c, 1, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(ca.c, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
  check(gnutls_x509_crt_sign2(ca.c, ca.c, ca_key.k, GNUTLS_DIG_SHA256, 0), "self-signature");

  fill(server, server_key, 2, "CN=localhost");
  check(
      gnutls_x509_crt_set_subject_alt_name(server.c, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND),
      "name");
  const unsigned char loopback[4] = {127, 0, 0, 1};
  check(gnutls_x509_crt_set_subject_alt_name(server.c, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_APPEND),
        "address");
  check(gnutls_x509_crt_set_basic_constraints(server.c, 0, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(server.c, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
  check(gnutls_x509_crt_set_key_purpose_oid(server.c, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  unsigned char id[64];
  size_t id_len = sizeof id;
  check(gnutls_x509_crt_get_subject_key_id(ca.c, id, &id_len, nullptr), "authority id");
  check(gnutls_x509_crt_set_authority_key_id(server.c, id, id_len), "authority key id");
  check(gnutls_x509_crt_sign2(server.c, ca.c, ca_key.k, GNUTLS_DIG_SHA256, 0), "signature");

  check(gnutls_certificate_allocate_credentials(&keys_->creds), "credentials");
  check(gnutls_certificate_set_x509_key(keys_->creds, &server.c, 1, server_key.k), "server key");

  gnutls_datum_t pem{};
  check(gnutls_x509_crt_export2(ca.c, GNUTLS_X509_FMT_PEM, &pem), "export");
  ca_file_ = dir / "fake-spec-authority.pem";
  std::ofstream(ca_file_, std::ios::binary).write(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
}

Authority::~Authority() = default;

struct Host::State {
  gnutls_certificate_credentials_t creds;
  Handler handler;
  int listen_fd = -1;
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<Request> seen;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  std::mutex handler_mu;  // handlers run one at a time
  std::thread acceptor;

  void accept_loop() {
    while (true) {
      {
        std::lock_guard lk(mu);
        if (stopping) return;
      }
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lk(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.push_back(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One request from the stream, or none at its end.
  static std::optional<Request> read_request(gnutls_session_t s, std::string& buf) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      const ssize_t n = gnutls_record_recv(s, chunk, sizeof chunk);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<size_t>(n));
    }
    Request r;
    std::string_view head(buf.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t length = 0;
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (iequals(line.substr(0, colon), "Content-Length")) length = std::stoul(std::string(value));
    }
    buf.erase(0, end + 4);
    while (buf.size() < length) {
      char chunk[4096];
      const ssize_t n = gnutls_record_recv(s, chunk, sizeof chunk);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<size_t>(n));
    }
    buf.erase(0, length);
    return r;
  }

  static bool send_all(gnutls_session_t s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = gnutls_record_send(s, data.data() + off, data.size() - off);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    gnutls_session_t s;
    gnutls_init(&s, GNUTLS_SERVER);
    gnutls_set_default_priority(s);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds);
    gnutls_transport_set_int(s, fd);
    int rc;
    do {
      rc = gnutls_handshake(s);
    } while (rc < 0 && !gnutls_error_is_fatal(rc));
    std::string buf;
    while (rc >= 0) {
      auto request = read_request(s, buf);
      if (!request) break;
      {
        std::lock_guard lk(mu);
        seen.push_back(*request);
      }
      Reply reply;
      {
        std::lock_guard lk(handler_mu);
        reply = handler(*request);
      }
      if (reply.hang) {
        std::unique_lock lk(mu);
        cv.wait(lk, [this] { return stopping; });
        break;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      if (!send_all(s, out)) break;
    }
    gnutls_deinit(s);
    std::lock_guard lk(mu);
    std::erase(open_fds, fd);
    ::close(fd);
  }
};

Host::Host(const Authority& authority, Handler handler) : state_(std::make_shared<State>()) {
  state_->creds = authority.keys().creds;
  state_->handler = std::move(handler);
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state_->listen_fd, 64) != 0) {
    throw std::runtime_error("fake spec host: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->port = ntohs(addr.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

Host::~Host() {
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->cv.notify_all();
  state_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(state_->mu);
    workers.swap(state_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(state_->listen_fd);
}

uint16_t Host::port() const { return state_->port; }

std::string Host::origin(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(state_->port);
}

std::vector<Request> Host::requests() const {
  std::lock_guard lk(state_->mu);
  return state_->seen;
}

size_t Host::request_count() const {
  std::lock_guard lk(state_->mu);
  return state_->seen.size();
}

}  // namespace fake_spec_host
