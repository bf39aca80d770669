// Full handshakes per second and bulk record protection, ours beside GnuTLS in the same run. The
// handshakes go to one gnutls-serv per certificate type on 127.0.0.1; the hybrid group, which no
// packaged server speaks, runs in memory against our test server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fuzz_pki.h"
#include "record.h"
#include "test_server.h"
#include "tls_testing/net.h"

using namespace tls;
namespace fs = std::filesystem;

namespace {

// The files and the server of one certificate type. Clients trust root_pem; the server presents
// chain_pem and signs with key_pem, the leaf's key.
struct Chain {
  fs::path root_pem, chain_pem, key_pem;
  int port = 0;
  pid_t server = -1;
};

// Owns a temporary directory and one gnutls-serv child per certificate type. The constructor
// returns once each server is listening, and the destructor stops them and deletes the files.
class Servers {
 public:
  Servers() {
    // mkdtemp writes the generated name over the six X characters, so it needs a mutable string
    // and `pattern` holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "tls-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    make("rsa2048", "--key-type=rsa", "--bits=2048");
    make("p256", "--key-type=ecdsa", "--curve=secp256r1");
    // An Ed25519 key has neither a size nor a curve to choose, so the parameter is empty and
    // make() leaves it off the command line.
    make("ed25519", "--key-type=ed25519", "");
  }
  ~Servers() {
    // waitpid after the signal reaps the child and holds back the directory's removal until that
    // server has exited.
    for (auto& [_, c] : chains_) {
      kill(c.server, SIGTERM);
      waitpid(c.server, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  // Throws std::out_of_range for a name the constructor did not make.
  const Chain& get(const std::string& name) { return chains_.at(name); }

 private:
  // Creates a root and a leaf signed by it, starts a server on them and records the result under
  // `name`. The steps depend on each other's files, so their order matters.
  void make(const std::string& name, const std::string& type, const std::string& param) {
    // Prefixes files with the chain's name, so the chains can share one directory: for "p256",
    // "ca.pem" becomes p256ca.pem.
    auto f = [&](const std::string& n) { return (dir_ / (name + n)).string(); };
    // The stream is a temporary that closes at the end of the statement, so the template is fully
    // on disk before certtool reads it.
    std::ofstream(f("ca.tmpl")) << "cn = ca\nca\ncert_signing_key\nexpiration_days = 30\n";
    std::ofstream(f("leaf.tmpl")) << "cn = leaf\ndns_name = localhost\ntls_www_server\nsigning_key\n"
                                     "encryption_key\nexpiration_days = 30\n";
    std::vector<std::string> gen = {"--generate-privkey", type};
    if (!param.empty()) gen.push_back(param);
    // Works on a copy of `gen`, so the second key does not inherit the first one's --outfile.
    auto key = [&](const std::string& out) {
      auto a = gen;
      a.insert(a.end(), {"--outfile", out});
      fuzz::certtool(a);
    };
    key(f("ca.key"));
    key(f("leaf.key"));
    fuzz::certtool({"--generate-self-signed", "--load-privkey", f("ca.key"), "--template", f("ca.tmpl"),
                    "--outfile", f("ca.pem")});
    // The template's dns_name is localhost, the name both clients verify; changing one without the
    // other makes the handshakes fail.
    fuzz::certtool({"--generate-certificate", "--load-privkey", f("leaf.key"), "--load-ca-certificate",
                    f("ca.pem"), "--load-ca-privkey", f("ca.key"), "--template", f("leaf.tmpl"), "--outfile",
                    f("leaf.pem")});
    // The leaf goes first, as TLS expects the server's own certificate at the head of the list,
    // followed by its issuer.
    std::ofstream(f("chain.pem")) << fuzz::slurp(f("leaf.pem")) << fuzz::slurp(f("ca.pem"));
    Chain c{f("ca.pem"), f("chain.pem"), f("leaf.key")};
    // Chosen before the spawn because the server takes it as an argument, and kept in the Chain
    // for the clients to connect to.
    c.port = test::free_port();
    std::vector<std::string> args = {"gnutls-serv",
                                     "--port",
                                     std::to_string(c.port),
                                     "--x509certfile",
                                     c.chain_pem.string(),
                                     "--x509keyfile",
                                     c.key_pem.string(),
                                     "--echo",
                                     "-a",
                                     "-q"};
    // These pointers refer into the strings of `args`, which must stay unchanged until the spawn;
    // the null entry marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server's output is discarded so that it does not mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&c.server, "gnutls-serv", &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    // The spawn returns before the server has opened its port; without this wait the first
    // handshake could be refused.
    if (!test::wait_listening(c.port)) std::abort();
    // Stored last, when the copy already carries the port and the process id that the destructor
    // needs.
    chains_[name] = c;
  }

  fs::path dir_;
  std::map<std::string, Chain> chains_;
};

// Built on first use, so a run filtered to the in-memory or record cases generates no keys and
// starts no servers. Being static, it is destroyed at normal exit, which stops the children.
Servers& servers() {
  static Servers s;
  return s;
}

// One handshake case. `chain` is a key into Servers, while `group` and `gnutls_group` name the
// same key exchange group for our client and for GnuTLS and must agree for a fair comparison.
struct Kind {
  const char* chain;
  NamedGroup group;
  const char* gnutls_group;
};
const std::map<std::string, Kind> KINDS = {
    {"x25519_ed25519", {"ed25519", NamedGroup::X25519, "+GROUP-X25519"}},
    {"rsa2048_x25519", {"rsa2048", NamedGroup::X25519, "+GROUP-X25519"}},
    {"p256_secp256r1", {"p256", NamedGroup::Secp256r1, "+GROUP-SECP256R1"}},
};

// The configuration and the parsed root are prepared once, so the loop times the connection and
// handshake but not the loading of PEM files.
void ours(benchmark::State& state, const std::string& kind, std::shared_ptr<const Provider> provider) {
  const Kind& k = KINDS.at(kind);
  const Chain& c = servers().get(k.chain);
  ClientConfig cfg;
  cfg.provider = provider;
  auto roots = std::make_shared<x509::RootStore>();
  roots->add_pem(fuzz::slurp(c.root_pem));
  cfg.roots = roots;
  cfg.groups = {k.group};
  // Sends the key share of the single offered group in the first flight, so the server has no need
  // to ask for another, which would cost an extra round trip.
  cfg.initial_shares = {k.group};
  for (auto _ : state) {
    auto conn = test::handshake(cfg, "localhost", c.port);
    if (!conn) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      state.SkipWithError(conn.error().display().c_str());
      break;
    }
  }
  // kIsRate divides the count by the measured time, which is wall time here because the case is
  // registered with UseRealTime.
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The GnuTLS counterpart of ours(): the credentials are shared by the whole run, while the socket
// and session are made anew for each handshake.
void gnutls(benchmark::State& state, const std::string& kind) {
  const Kind& k = KINDS.at(kind);
  const Chain& c = servers().get(k.chain);
  gnutls_certificate_credentials_t cred;
  gnutls_certificate_allocate_credentials(&cred);
  gnutls_certificate_set_x509_trust_file(cred, c.root_pem.c_str(), GNUTLS_X509_FMT_PEM);
  // Removes the default versions and groups before adding one of each back, so GnuTLS negotiates
  // TLS 1.3 with the same group as our client.
  const std::string prio = std::string("NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:") + k.gnutls_group;
  for (auto _ : state) {
    const int fd = test::connect_loopback(c.port);
    gnutls_session_t s;
    gnutls_init(&s, GNUTLS_CLIENT);
    gnutls_priority_set_direct(s, prio.c_str(), nullptr);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
    gnutls_server_name_set(s, GNUTLS_NAME_DNS, "localhost", 9);
    // Makes the handshake itself check the chain and the host name, so the cost of verification is
    // included.
    gnutls_session_set_verify_cert(s, "localhost", 0);
    gnutls_transport_set_int(s, fd);
    int r;
    // A negative result may be a passing condition such as an interrupted call; the handshake is
    // resumed until it succeeds or the error is fatal.
    do {
      r = gnutls_handshake(s);
    } while (r < 0 && gnutls_error_is_fatal(r) == 0);
    gnutls_deinit(s);
    // gnutls_deinit does not close the transport, so the descriptor is closed here on success and
    // failure alike.
    close(fd);
    if (r < 0) {
      state.SkipWithError(gnutls_strerror(r));
      break;
    }
  }
  gnutls_certificate_free_credentials(cred);
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The hybrid group in memory: client and our test server in one thread (both sides' work counted).
void hybrid_in_memory(benchmark::State& state) {
  static const fuzz::Pki& pki = fuzz::pki();
  test::TestServer::Options o;
  o.chain = pki.chain;
  o.ed25519_seed = test::TestServer::ed25519_seed_from_pem(pki.leaf_key_pem);
  // The server accepts the hybrid group alone, while the client keeps its default groups; the
  // handshake depends on those defaults offering it.
  o.groups = {NamedGroup::X25519MLKEM768};
  auto roots = std::make_shared<x509::RootStore>();
  roots->add(pki.root);
  ClientConfig cfg;
  cfg.provider = lc_provider();
  cfg.roots = roots;
  for (auto _ : state) {
    // Both ends are constructed inside the loop, so their setup is part of the figure.
    test::TestServer server(o, lc_provider());
    auto client = Client::connect(cfg, "localhost");
    // A true result from pump counts as failure, and so does a quiet end that leaves the handshake
    // incomplete.
    if (test::pump(**client, server) || !(*client)->handshake_complete()) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A connected client over AES-256-GCM: writing `size` bytes of application data in one call (one
// record for 16 KiB, 512 of them for 8 MiB), or feeding it a 16 KiB record the server sealed and
// taking the plaintext (record in).
void client_bulk(benchmark::State& state, bool reading, size_t size) {
  static const fuzz::Pki& pki = fuzz::pki();
  test::TestServer::Options o;
  o.chain = pki.chain;
  o.ed25519_seed = test::TestServer::ed25519_seed_from_pem(pki.leaf_key_pem);
  auto roots = std::make_shared<x509::RootStore>();
  roots->add(pki.root);
  ClientConfig cfg;
  cfg.provider = lc_provider();
  cfg.roots = roots;
  o.suite = CipherSuite::TLS13_AES_256_GCM_SHA384;
  test::TestServer server(o, lc_provider());
  auto client = Client::connect(cfg, "localhost");
  // Done once before the loop, so the figures cover record traffic and not the handshake.
  if (test::pump(**client, server) || !(*client)->handshake_complete()) {
    state.SkipWithError("handshake failed");
    return;
  }
  // When reading, `size` is ignored and full records are used.
  const Bytes plain(reading ? MAX_PLAINTEXT : size, 5);
  constexpr size_t BATCH = 64;
  std::vector<Bytes> records;
  Bytes got;
  // Starting at BATCH makes the first reading iteration seal a batch.
  size_t next = BATCH;
  for (auto _ : state) {
    if (!reading) {
      if (!(*client)->write(plain)) break;
      // Taking the output each time keeps sealed records from piling up in the client.
      benchmark::DoNotOptimize((*client)->take_output());
      continue;
    }
    // Sealing is the server's work, so it runs with the clock stopped. A TLS 1.3 nonce depends on
    // the record's sequence number: the batch must be fed in order, each record once, and the next
    // batch continues the same sequence.
    if (next == BATCH) {
      state.PauseTiming();
      records.clear();
      for (size_t i = 0; i < BATCH; ++i) records.push_back(server.seal(ContentType::ApplicationData, plain));
      next = 0;
      state.ResumeTiming();
    }
    if (!(*client)->feed(records[next++])) {
      state.SkipWithError("feed failed");
      break;
    }
    // As the stream reads: the client's plaintext buffer and the reader's trade places.
    (*client)->take_plaintext(got);
    benchmark::DoNotOptimize(got.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}

// Sealing full 16 KiB records: our record layer on each provider beside GnuTLS's AEAD on the same sizes.
void seal_ours(benchmark::State& state, std::shared_ptr<const Provider> p, AeadAlg a) {
  // `key` is sized for the algorithm and `iv` has the 12 bytes of a TLS 1.3 nonce; the fill values
  // are arbitrary and do not affect the cost.
  const Bytes key(aead_key_length(a), 3), iv(12, 4), plain(MAX_PLAINTEXT, 5);
  auto cipher = RecordCipher::tls13(*p, a, key, iv, RecordDirection::Seal);
  for (auto _ : state) benchmark::DoNotOptimize(cipher->seal(ContentType::ApplicationData, plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}

// Opening full 16 KiB records as they come off the wire: a batch sealed ahead, opened in order.
void open_ours(benchmark::State& state, std::shared_ptr<const Provider> p, AeadAlg a) {
  const Bytes key(aead_key_length(a), 3), iv(12, 4), plain(MAX_PLAINTEXT, 5);
  constexpr size_t BATCH = 64;
  std::vector<Bytes> records;
  std::unique_ptr<RecordCipher> reader;
  size_t next = BATCH;
  RecordError err;
  for (auto _ : state) {
    // Writer and reader are both replaced with each batch so that their sequence numbers start
    // together; keeping the old reader would make it expect record 64 when handed record 0.
    if (next == BATCH) {
      state.PauseTiming();
      auto writer = RecordCipher::tls13(*p, a, key, iv, RecordDirection::Seal);
      records.clear();
      for (size_t i = 0; i < BATCH; ++i) records.push_back(writer->seal(ContentType::ApplicationData, plain));
      reader = RecordCipher::tls13(*p, a, key, iv, RecordDirection::Open);
      next = 0;
      state.ResumeTiming();
    }
    Bytes& r = records[next++];
    // seal returns the record with its 5-byte header, while open takes what follows it, so the
    // header is skipped.
    auto opened = reader->open(ContentType::ApplicationData, std::span<uint8_t>(r).subspan(5), err);
    if (!opened) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened->second.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}

void open_gnutls(benchmark::State& state, gnutls_cipher_algorithm_t alg, size_t key_len) {
  // The extra byte matches the content type that TLS 1.3 encrypts along with the data, so GnuTLS
  // processes as much as our record layer does.
  std::vector<uint8_t> key(key_len, 3), nonce(12, 4), plain(MAX_PLAINTEXT + 1, 5), sealed(MAX_PLAINTEXT + 64),
      out(MAX_PLAINTEXT + 64);
  gnutls_datum_t k{key.data(), static_cast<unsigned>(key.size())};
  gnutls_aead_cipher_hd_t h;
  gnutls_aead_cipher_init(&h, alg, &k);
  // The last two bytes are the protected length: 0x4011 is 16401, that is 16384 of data, 1 of
  // content type and 16 of tag.
  const uint8_t ad[5] = {23, 3, 3, 0x40, 0x11};
  // Holds the buffer's capacity on entry and the bytes written on return: 16448 becomes 16401.
  size_t sealed_len = sealed.size();
  gnutls_aead_cipher_encrypt(h, nonce.data(), nonce.size(), ad, sizeof ad, 16, plain.data(), plain.size(),
                             sealed.data(), &sealed_len);
  // The nonce is passed with each call and the output goes to its own buffer, so one sealed record
  // can be opened repeatedly without sealing batches.
  for (auto _ : state) {
    size_t out_len = out.size();
    if (gnutls_aead_cipher_decrypt(h, nonce.data(), nonce.size(), ad, sizeof ad, 16, sealed.data(),
                                   sealed_len, out.data(), &out_len) < 0) {
      state.SkipWithError("decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  gnutls_aead_cipher_deinit(h);
  // Leaves out the content type byte, so the throughput is counted over the same 16 KiB as in
  // open_ours.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MAX_PLAINTEXT));
}

void seal_gnutls(benchmark::State& state, gnutls_cipher_algorithm_t alg, size_t key_len) {
  std::vector<uint8_t> key(key_len, 3), nonce(12, 4), plain(MAX_PLAINTEXT + 1, 5), out(MAX_PLAINTEXT + 64);
  gnutls_datum_t k{key.data(), static_cast<unsigned>(key.size())};
  gnutls_aead_cipher_hd_t h;
  gnutls_aead_cipher_init(&h, alg, &k);
  const uint8_t ad[5] = {23, 3, 3, 0x40, 0x11};
  uint64_t seq = 0;
  for (auto _ : state) {
    nonce[11] = static_cast<uint8_t>(++seq);
    // Reset on each pass because the call replaces the capacity with the length it wrote.
    size_t out_len = out.size();
    gnutls_aead_cipher_encrypt(h, nonce.data(), nonce.size(), ad, sizeof ad, 16, plain.data(), plain.size(),
                               out.data(), &out_len);
    benchmark::DoNotOptimize(out.data());
  }
  gnutls_aead_cipher_deinit(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(MAX_PLAINTEXT));
}

}  // namespace

// The server's half of these handshakes runs in another process, so this process's CPU time would
// miss it; wall time includes it.
BENCHMARK_CAPTURE(ours, x25519_ed25519_lc, "x25519_ed25519", lc_provider())->UseRealTime();
BENCHMARK_CAPTURE(ours, x25519_ed25519_nettle, "x25519_ed25519", nettle_provider())->UseRealTime();
BENCHMARK_CAPTURE(gnutls, x25519_ed25519, "x25519_ed25519")->UseRealTime();
BENCHMARK_CAPTURE(ours, rsa2048_x25519_lc, "rsa2048_x25519", lc_provider())->UseRealTime();
BENCHMARK_CAPTURE(ours, rsa2048_x25519_nettle, "rsa2048_x25519", nettle_provider())->UseRealTime();
BENCHMARK_CAPTURE(gnutls, rsa2048_x25519, "rsa2048_x25519")->UseRealTime();
BENCHMARK_CAPTURE(ours, p256_secp256r1_lc, "p256_secp256r1", lc_provider())->UseRealTime();
BENCHMARK_CAPTURE(ours, p256_secp256r1_nettle, "p256_secp256r1", nettle_provider())->UseRealTime();
BENCHMARK_CAPTURE(gnutls, p256_secp256r1, "p256_secp256r1")->UseRealTime();
BENCHMARK(hybrid_in_memory)->UseRealTime();
BENCHMARK_CAPTURE(seal_ours, aes256gcm_lc, lc_provider(), AeadAlg::Aes256Gcm);
BENCHMARK_CAPTURE(seal_ours, aes256gcm_nettle, nettle_provider(), AeadAlg::Aes256Gcm);
// 32 is the key length in bytes, the same for AES-256 and ChaCha20; ours derives it from the
// algorithm.
BENCHMARK_CAPTURE(seal_gnutls, aes256gcm, GNUTLS_CIPHER_AES_256_GCM, 32);
BENCHMARK_CAPTURE(seal_ours, chacha20poly1305_lc, lc_provider(), AeadAlg::ChaCha20Poly1305);
BENCHMARK_CAPTURE(seal_ours, chacha20poly1305_nettle, nettle_provider(), AeadAlg::ChaCha20Poly1305);
BENCHMARK_CAPTURE(seal_gnutls, chacha20poly1305, GNUTLS_CIPHER_CHACHA20_POLY1305, 32);
BENCHMARK_CAPTURE(open_ours, aes256gcm_lc, lc_provider(), AeadAlg::Aes256Gcm);
BENCHMARK_CAPTURE(open_ours, aes256gcm_nettle, nettle_provider(), AeadAlg::Aes256Gcm);
BENCHMARK_CAPTURE(open_gnutls, aes256gcm, GNUTLS_CIPHER_AES_256_GCM, 32);
BENCHMARK_CAPTURE(open_ours, chacha20poly1305_lc, lc_provider(), AeadAlg::ChaCha20Poly1305);
BENCHMARK_CAPTURE(open_ours, chacha20poly1305_nettle, nettle_provider(), AeadAlg::ChaCha20Poly1305);
BENCHMARK_CAPTURE(open_gnutls, chacha20poly1305, GNUTLS_CIPHER_CHACHA20_POLY1305, 32);
BENCHMARK_CAPTURE(client_bulk, aes256gcm_write, false, MAX_PLAINTEXT);
// 8 shifted left by 20 is 8388608 bytes, which fills 512 records of 16384.
BENCHMARK_CAPTURE(client_bulk, aes256gcm_write_8MiB, false, size_t{8} << 20);
BENCHMARK_CAPTURE(client_bulk, aes256gcm_read, true, MAX_PLAINTEXT);
BENCHMARK_MAIN();
