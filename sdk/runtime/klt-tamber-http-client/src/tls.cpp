#include "klt_tamber_http_client/tls.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/fatal.h"
#include "base/log.h"
#include "klt_tamber_http_client/error.h"
#include "tls/pem.h"
#include "tls/system_roots.h"
#include "tls/x509.h"

namespace klt_tamber_http_client::tls_connector {

namespace {

constexpr std::string_view TARGET = "klt_tamber_http_client::tls";
// Enough for a full record and its header, so one read usually yields whole records.
constexpr size_t READ_CHUNK = 64 * 1024;

// The system's roots as the connectors see them, logged once per process.
const tls::x509::RootStore& native_roots() {
  static const tls::x509::RootStore& roots = [&]() -> const tls::x509::RootStore& {
    const auto& r = tls::x509::RootStore::system();
    if (const auto& errors = tls::x509::system_root_errors(); !errors.empty())
      BASE_WARN(TARGET, "native root CA certificate loading errors: " + base::debug(errors));
    if (r.size() == 0) BASE_WARN(TARGET, "no native root CA certificates found!");
    return r;
  }();
  return roots;
}

// A TLS client over a connected stream. The engine reads from one task and writes from another,
// so the client state sits under a mutex that is never held across a suspension, and writes to the
// transport go out one at a time in order.
class TlsStream final : public ByteStream {
 public:
  TlsStream(BoxStream inner, std::unique_ptr<tls::Client> client)
      : inner_(std::move(inner)), client_(std::move(client)), info_(inner_->info()), rbuf_(READ_CHUNK) {}

  base::Task<base::Result<void, BoxError>> run_handshake() {
    if (auto w = co_await flush(); !w) co_return base::err(BoxError(IoError(w.error())));
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (client_->handshake_complete()) break;
      }
      auto r = co_await pull();
      if (!r) co_return base::err(std::move(r.error()));
    }
    std::lock_guard lk(mu_);
    info_.negotiated_h2 = client_->alpn() == std::optional<std::string>("h2");
    co_return base::Result<void, BoxError>();
  }

  base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (pos_ < plain_.size()) {
          const size_t n = std::min(into.size(), plain_.size() - pos_);
          std::memcpy(into.data(), plain_.data() + pos_, n);
          pos_ += n;
          co_return n;
        }
        plain_ = client_->take_plaintext();
        pos_ = 0;
        if (!plain_.empty()) continue;
        if (client_->peer_closed()) co_return size_t{0};
      }
      auto r = co_await pull();
      if (!r) co_return base::err(tls_errc(r.error()));
      if (*r) {
        // The transport ended; whatever the client verdict, there is nothing more to read.
        std::lock_guard lk(mu_);
        plain_ = client_->take_plaintext();
        pos_ = 0;
        if (plain_.empty()) co_return size_t{0};
      }
    }
  }

  base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> bytes) override {
    {
      std::lock_guard lk(mu_);
      auto w = client_->write(tls::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      if (!w) {
        failure_ = BoxError(std::move(w.error()));
        co_return base::err(std::make_error_code(std::errc::protocol_error));
      }
    }
    co_return co_await flush();
  }

  void close() override {
    {
      std::lock_guard lk(mu_);
      client_->close();
    }
    inner_->close();
  }

  ConnInfo info() const override {
    std::lock_guard lk(mu_);
    return info_;
  }

  BoxError failure_cause() const override {
    std::lock_guard lk(mu_);
    return failure_;
  }

  // Plain text left unread, or anything on the wire (a close_notify, a reset): not reusable.
  bool ended_while_idle() const override {
    {
      std::lock_guard lk(mu_);
      if (pos_ < plain_.size() || failure_.get() != nullptr) return true;
    }
    return inner_->ended_while_idle();
  }

 private:
  // A TLS failure seen by a reader: the code says the connection was aborted, failure_cause() why.
  std::error_code tls_errc(BoxError e) {
    std::lock_guard lk(mu_);
    BASE_DEBUG(TARGET, "TLS stream failed", base::log::f("err", e.display()));
    failure_ = std::move(e);
    return std::make_error_code(std::errc::connection_aborted);
  }

  // Reads once from the transport and feeds the client. Ok(true) when the transport ended.
  base::Task<base::Result<bool, BoxError>> pull() {
    auto r = co_await inner_->read_some(std::span<char>(rbuf_.data(), rbuf_.size()));
    if (!r) co_return base::err(BoxError(IoError(r.error())));
    base::Result<void, tls::Error> fed;
    {
      std::lock_guard lk(mu_);
      fed = *r == 0 ? client_->feed_eof()
                    : client_->feed(tls::ByteView(reinterpret_cast<const uint8_t*>(rbuf_.data()), *r));
    }
    // Answers (a key update, an alert) go out even when the client failed.
    auto w = co_await flush();
    if (!fed) co_return base::err(BoxError(fed.error()));
    if (!w) co_return base::err(BoxError(IoError(w.error())));
    co_return *r == 0;
  }

  // Sends what the client has queued. A second caller while a write is under way leaves its bytes
  // to the writer already running, which keeps the records in order.
  base::Task<base::Result<void, std::error_code>> flush() {
    {
      std::lock_guard lk(mu_);
      if (broken_) co_return base::err(std::make_error_code(std::errc::connection_aborted));
      tls::Bytes out = client_->take_output();
      if (wbuf_.empty()) {
        wbuf_ = std::move(out);  // a large write is not copied again
      } else {
        wbuf_.insert(wbuf_.end(), out.begin(), out.end());
      }
      if (writing_ || wbuf_.empty()) co_return base::Result<void, std::error_code>();
      writing_ = true;
    }
    for (;;) {
      tls::Bytes chunk;
      {
        std::lock_guard lk(mu_);
        chunk = std::exchange(wbuf_, {});
        if (chunk.empty()) {
          writing_ = false;
          break;
        }
      }
      // A write cut short (by an error, or by the task being cancelled) may have sent part of a
      // record: nothing can follow it on this connection.
      struct Cut {
        TlsStream* s;
        bool whole = false;
        ~Cut() {
          if (whole) return;
          std::lock_guard lk(s->mu_);
          s->writing_ = false;
          s->broken_ = true;
        }
      } cut{this};
      auto w = co_await inner_->write_all(
          std::span<const char>(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
      if (!w) co_return w;
      cut.whole = true;
    }
    co_return base::Result<void, std::error_code>();
  }

  BoxStream inner_;
  std::unique_ptr<tls::Client> client_;
  mutable std::mutex mu_;
  ConnInfo info_;
  std::vector<char> rbuf_;
  tls::Bytes plain_, wbuf_;
  size_t pos_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  BoxError failure_;
};

// Extra trust anchors come from files a user names (the custom-certificate setting), so a section
// that cannot be read, or a certificate the store refuses, is named and left out, and the rest of
// the text still counts. `which` counts the texts from 1.
void add_extra_pem(tls::x509::RootStore& roots, std::string_view pem, size_t which) {
  size_t sections = 0;
  for (const auto& s : tls::pem::read(pem)) {
    ++sections;
    if (s.kind == tls::pem::Section::Kind::Malformed) {
      BASE_WARN(TARGET, "valid PEM certificate", base::log::f("pem", which),
                base::log::f("section", sections), base::log::f("err", s.error));
      continue;
    }
    if (s.label != "CERTIFICATE") continue;
    if (auto added = roots.try_add(s.der); !added) {
      BASE_WARN(TARGET, "cert parsable", base::log::f("pem", which), base::log::f("section", sections),
                base::log::f("err", added.error().display()));
    }
  }
  if (sections == 0) {
    BASE_WARN(TARGET, "valid PEM certificate", base::log::f("pem", which),
              base::log::f("err", std::string("no PEM section")));
  }
}

}  // namespace

tls::ClientConfig create_tls_client_config(const TlsContext& context, client::Stack stack) {
  tls::ClientConfig cfg =
      stack == client::Stack::Legacy ? tls::ClientConfig::legacy() : tls::ClientConfig::current();
  auto roots = std::make_shared<tls::x509::RootStore>();
  if (context.trust_native_roots) {
    *roots = native_roots();
    // The older stack names each system root it had to leave out.
    if (stack == client::Stack::Legacy) {
      for (const auto& e : tls::x509::system_roots_skipped())
        BASE_DEBUG(TARGET, "skipped a native root certificate", base::log::f("err", e));
    }
  }
  for (size_t i = 0; i < context.extra_pem_certificates.size(); ++i)
    add_extra_pem(*roots, context.extra_pem_certificates[i], i + 1);
  cfg.roots = std::move(roots);
  cfg.cipher_suites = tls::default_cipher_suites();
  cfg.enable_tls12 = true;
  cfg.alpn.clear();
  return cfg;
}

base::Task<base::Result<BoxStream, BoxError>> TlsClientConnector::handshake(
    BoxStream stream, std::string server_name, std::vector<std::string> alpn) const {
  tls::ClientConfig cfg = config_;
  if (alpn.empty()) {
    cfg.for_role(tls::PeerRole::TunnelTarget);
    // An IPv4 target inside a tunnel is checked against its IP address like a direct one; the
    // tunnel refuses an IPv6 literal before it gets here.
    cfg.refuse_ip_literal = false;
  } else if (std::find(alpn.begin(), alpn.end(), "h2") == alpn.end()) {
    cfg.for_role(tls::PeerRole::HttpsProxy);
  } else {
    cfg.for_role(tls::PeerRole::Direct);
  }
  cfg.alpn = std::move(alpn);
  auto c = tls::Client::connect(std::move(cfg), server_name);
  if (!c) {
    stream->close();
    co_return base::err(BoxError(std::move(c.error())));
  }
  auto s = std::make_unique<TlsStream>(std::move(stream), std::move(*c));
  if (auto r = co_await s->run_handshake(); !r) {
    s->close();
    co_return base::err(std::move(r.error()));
  }
  co_return BoxStream(std::move(s));
}

std::shared_ptr<const TlsConnector> make_tls_connector(const TlsContext& context, client::Stack stack) {
  // One configuration per trust store and stack for the whole process: every connector of every
  // client shares it, so the roots are copied, and their problems logged, once.
  struct Built {
    TlsContext context;
    client::Stack stack;
    std::shared_ptr<const TlsConnector> connector;
  };
  static std::mutex mu;
  static std::vector<Built> built;
  std::lock_guard lk(mu);
  for (const auto& b : built) {
    if (b.stack == stack && b.context.trust_native_roots == context.trust_native_roots &&
        b.context.extra_pem_certificates == context.extra_pem_certificates)
      return b.connector;
  }
  auto made = std::make_shared<TlsClientConnector>(create_tls_client_config(context, stack));
  built.push_back(Built{context, stack, made});
  return made;
}

}  // namespace klt_tamber_http_client::tls_connector
