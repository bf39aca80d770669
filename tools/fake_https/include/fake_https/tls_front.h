/*
 * Runs a TLS server inside the test process. The constructor loads the credentials, binds a port
 * and starts the acceptor thread, which gives each connection a worker running serve; serve does
 * the handshake, records what was agreed, and then writes the raw bytes or calls relay. The mutex
 * guards the socket list, the worker list and the two records, while the options stay unchanged
 * once the threads run. Workers shut the listed sockets but leave closing them to the destructor,
 * so a descriptor number cannot be reused while another thread may still shut it.
 */
#pragma once
// A TLS front for tests on GnuTLS: it accepts on 127.0.0.1, runs the server side of the handshake
// with a certificate of the test's own, and relays each connection's plaintext to a cleartext
// backend on 127.0.0.1: the HTTP/2 one when the client agreed to "h2", else the HTTP/1.1 one. Each
// connection has its own thread; the destructor ends them all.

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fake_https {

class TlsFront {
 public:
  struct Options {
    std::string cert_file, key_file;  // PEM: the chain (leaf first) and the leaf's key
    std::vector<std::string> alpn = {"h2", "http/1.1"};
    uint16_t h1_backend = 0;
    uint16_t h2_backend = 0;
    // A GnuTLS priority string, to pin versions or groups.
    std::string priority = "NORMAL";
    // Written raw on the socket after the handshake instead of relaying (a record that will not
    // authenticate, say); the connection then stays open until the client leaves.
    std::string raw_after_handshake;
  };

  explicit TlsFront(Options o) : o_(std::move(o)) {
    if (gnutls_certificate_allocate_credentials(&creds_) < 0 ||
        gnutls_certificate_set_x509_key_file(creds_, o_.cert_file.c_str(), o_.key_file.c_str(),
                                             GNUTLS_X509_FMT_PEM) < 0) {
      throw std::runtime_error("TLS front: certificate or key not loadable");
    }
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd_, 256) != 0) {
      throw std::runtime_error("TLS front: cannot listen");
    }
    // The port was left at 0 in the bind, so the system picked a free one; this reads it back.
    socklen_t len = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread uses the listening socket and the credentials at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TlsFront() {
    // Set before the shutdown, so that the acceptor, once woken, finds it true and ends.
    stop_ = true;
    // Wakes the accept; then every relay's poll sees its sockets shut.
    shutdown(lfd_, SHUT_RDWR);
    // Once the acceptor is gone no new workers can appear, so the loops below see the full list.
    acceptor_.join();
    {
      std::lock_guard lk(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding the mutex: serve takes it on its way out, so holding it here would
    // deadlock.
    for (auto& t : workers_) t.join();
    for (int fd : fds_) close(fd);
    close(lfd_);
    gnutls_certificate_free_credentials(creds_);
  }

  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  int handshakes() const { return handshakes_.load(); }
  // What each finished handshake agreed on: the ALPN protocol ("" for none) and the server name.
  std::vector<std::string> protocols() const {
    std::lock_guard lk(mu_);
    return protocols_;
  }
  std::vector<std::string> server_names() const {
    std::lock_guard lk(mu_);
    return names_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lk(mu_);
      // Checked again under the lock, for a connection accepted just as the destructor began. It
      // is closed here and gets no worker.
      if (stop_) {
        close(fd);
        return;
      }
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Gives -1 when the backend does not answer; serve then skips the relay and ends the client's
  // connection.
  static int connect_backend(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static bool write_fd(int fd, const char* p, size_t n) {
    while (n > 0) {
      // Without MSG_NOSIGNAL a peer that has gone would end the process with SIGPIPE. A send may
      // also take part of the data, so the loop goes on from where it stopped.
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    gnutls_session_t s = nullptr;
    gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds_);
    gnutls_priority_set_direct(s, o_.priority.c_str(), nullptr);
    std::vector<gnutls_datum_t> protos;
    // The entries point into the strings of o_.alpn without copying them. With server precedence
    // the order of that list decides, not the client's.
    for (auto& p : o_.alpn) {
      protos.push_back({reinterpret_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size())});
    }
    if (!protos.empty()) {
      gnutls_alpn_set_protocols(s, protos.data(), static_cast<unsigned>(protos.size()),
                                GNUTLS_ALPN_SERVER_PRECEDENCE);
    }
    gnutls_transport_set_int(s, fd);
    int rv;
    // Warnings and interruptions also come back as negative values, so the handshake is repeated
    // until it succeeds or fails for good.
    do {
      rv = gnutls_handshake(s);
    } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
    int bfd = -1;
    if (rv >= 0) {
      gnutls_datum_t sel{};
      std::string proto;
      if (gnutls_alpn_get_selected_protocol(s, &sel) == 0) {
        proto.assign(reinterpret_cast<const char*>(sel.data), sel.size);
      }
      char name[256];
      size_t name_len = sizeof name;
      unsigned type = 0;
      std::string sni;
      // A client that sent no name, or one that does not fit the buffer, is recorded with an empty
      // string, which keeps both lists the same length.
      if (gnutls_server_name_get(s, name, &name_len, &type, 0) == 0) sni.assign(name, name_len);
      {
        std::lock_guard lk(mu_);
        protocols_.push_back(proto);
        names_.push_back(sni);
      }
      // Counted after the records are stored, so a test that has seen handshakes() reach n finds
      // at least n entries in both lists.
      ++handshakes_;
      if (!o_.raw_after_handshake.empty()) {
        write_fd(fd, o_.raw_after_handshake.data(), o_.raw_after_handshake.size());
        char c;
        while (::read(fd, &c, 1) > 0) {
        }
      } else {
        bfd = connect_backend(proto == "h2" ? o_.h2_backend : o_.h1_backend);
      }
    }
    if (bfd >= 0) {
      {
        std::lock_guard lk(mu_);
        fds_.push_back(bfd);
      }
      relay(s, fd, bfd);
    }
    // Announces the end of this side without waiting for the client to do the same.
    if (rv >= 0) gnutls_bye(s, GNUTLS_SHUT_WR);
    gnutls_deinit(s);
    std::lock_guard lk(mu_);
    if (bfd >= 0) {
      shutdown(bfd, SHUT_RDWR);
    }
    shutdown(fd, SHUT_RDWR);
  }

  void relay(gnutls_session_t s, int fd, int bfd) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      // GnuTLS may already hold decrypted data that it read together with an earlier record. Poll
      // cannot see that data, so waiting now could hang; it is fetched first.
      if (gnutls_record_check_pending(s) == 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {bfd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // Any event counts, a hang-up or an error included: the read then returns 0 or less and
        // ends the relay.
        if (p[1].revents != 0) {
          ssize_t n = ::read(bfd, buf.data(), buf.size());
          if (n <= 0) return;
          const char* q = buf.data();
          size_t left = static_cast<size_t>(n);
          while (left > 0) {
            ssize_t w = gnutls_record_send(s, q, left);
            if (w == GNUTLS_E_AGAIN || w == GNUTLS_E_INTERRUPTED) continue;
            if (w < 0) return;
            q += w;
            left -= static_cast<size_t>(w);
          }
        }
        // Only the backend had something. Going on to the receive would block until the client
        // speaks and hold up further backend data.
        if (p[0].revents == 0) continue;
      }
      ssize_t n = gnutls_record_recv(s, buf.data(), buf.size());
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      // 0 means that the client closed its side, and a negative value that the session failed.
      if (n <= 0) return;
      if (!write_fd(bfd, buf.data(), static_cast<size_t>(n))) return;
    }
  }

  Options o_;
  gnutls_certificate_credentials_t creds_ = nullptr;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  mutable std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::vector<std::string> protocols_, names_;
  std::thread acceptor_;
};

}  // namespace fake_https
