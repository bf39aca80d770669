/*
 * Runs certtool to make a root and a leaf signed by it, then reads the PEM files back into memory.
 * The first call to pki() does all the work and deletes the folder; later calls return the same
 * object. A certtool run that fails aborts the process.
 */
#pragma once
// A PKI for the fuzz targets, made once per process with certtool in a private temporary folder: an
// RSA root and an Ed25519 server certificate for "localhost".

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tls/x509.h"

extern char** environ;

namespace tls::fuzz {

struct Pki {
  std::vector<Bytes> chain;
  Bytes root;
  std::string leaf_key_pem;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void certtool(std::vector<std::string> args) {
  args.insert(args.begin(), "certtool");
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // certtool prints every certificate it makes; keep that out of the tool's own output.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "certtool", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit code exists only if the child ended normally, so death by a signal is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

inline const Pki& pki() {
  static const Pki p = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tls-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path only after
    // this call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::filesystem::path dir = pattern;
    auto f = [&](const char* n) { return (dir / n).string(); };
    // The unnamed stream closes at the end of the statement, which puts the template on disk
    // before certtool reads it.
    std::ofstream(f("ca.tmpl")) << "cn = ca\nca\ncert_signing_key\nexpiration_days = 3650\n";
    std::ofstream(f("leaf.tmpl")) << "cn = leaf\ndns_name = localhost\ntls_www_server\nsigning_key\n"
                                     "expiration_days = 3650\n";
    certtool({"--generate-privkey", "--key-type=rsa", "--bits=2048", "--outfile", f("ca.key")});
    certtool({"--generate-self-signed", "--load-privkey", f("ca.key"), "--template", f("ca.tmpl"),
              "--outfile", f("ca.pem")});
    certtool({"--generate-privkey", "--key-type=ed25519", "--outfile", f("leaf.key")});
    // Signing the leaf needs the root's key and certificate, so both must already be written.
    certtool({"--generate-certificate", "--load-privkey", f("leaf.key"), "--load-ca-certificate", f("ca.pem"),
              "--load-ca-privkey", f("ca.key"), "--template", f("leaf.tmpl"), "--outfile", f("leaf.pem")});
    Pki out;
    out.chain = x509::pem_certificates(slurp(f("leaf.pem")));
    // at(0) throws if the file held no certificate, rather than reading past the end.
    out.root = x509::pem_certificates(slurp(f("ca.pem"))).at(0);
    out.leaf_key_pem = slurp(f("leaf.key"));
    std::filesystem::remove_all(dir);
    return out;
  }();
  return p;
}

}  // namespace tls::fuzz
