#pragma once
// A throw-away PKI made with certtool in the test's sandbox: keys of every type the client accepts,
// a root and an intermediate, and server certificates for the cases verification must tell apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tls/x509.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/temp_dir.h"

namespace tls::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Pki {
 public:
  Pki() : dir_("tls-pki") {}

  const fs::path& dir() const { return dir_.path(); }

  // key_type: rsa2048, rsa3072, p256, p384, p521, ed25519; and ed448, which the client does not
  // accept (a certificate other TLS libraries read and ours refuses).
  fs::path key(const std::string& name, const std::string& key_type) {
    const fs::path out = dir() / (name + ".key");
    std::vector<std::string> args = {"--generate-privkey", "--outfile", out.string()};
    if (key_type.starts_with("rsa")) {
      args.insert(args.end(), {"--key-type=rsa", "--bits=" + key_type.substr(3)});
    } else if (key_type.starts_with("p")) {
      args.insert(args.end(), {"--key-type=ecdsa", "--curve=secp" + key_type.substr(1) + "r1"});
    } else if (key_type == "ed448") {
      args.push_back("--key-type=ed448");
    } else {
      args.push_back("--key-type=ed25519");
    }
    certtool(args);
    keys_[name] = out;
    return out;
  }

  // A certificate for key `name` from template lines, self-signed or issued by `issuer`.
  fs::path cert(const std::string& name, const std::string& tmpl, const std::string& issuer = "") {
    const fs::path t = dir() / (name + ".tmpl");
    std::ofstream(t) << tmpl << "\nserial = " << ++serial_ << "\n";
    const fs::path out = dir() / (name + ".pem");
    std::vector<std::string> args = {
        "--load-privkey", keys_.at(name).string(), "--template", t.string(), "--outfile", out.string()};
    if (issuer.empty()) {
      args.insert(args.begin(), "--generate-self-signed");
    } else {
      args.insert(args.begin(), "--generate-certificate");
      args.insert(args.end(), {"--load-ca-certificate", (dir() / (issuer + ".pem")).string(),
                               "--load-ca-privkey", keys_.at(issuer).string()});
    }
    certtool(args);
    return out;
  }

  Bytes der(const std::string& name) const {
    auto all = x509::pem_certificates(read_file(dir() / (name + ".pem")));
    EXPECT_EQ(all.size(), 1u) << name;
    return all.empty() ? Bytes{} : all[0];
  }
  fs::path pem(const std::string& name) const { return dir() / (name + ".pem"); }
  fs::path key_path(const std::string& name) const { return keys_.at(name); }

  static constexpr const char* kCa = "cn = test ca\nca\ncert_signing_key\nexpiration_days = 30\n";
  static std::string server(const std::string& dns, const std::string& extra = "") {
    return "cn = server\ndns_name = " + dns + "\nip_address = 127.0.0.1\ntls_www_server\nsigning_key\n" +
           "encryption_key\nexpiration_days = 30\n" + extra;
  }

 private:
  void certtool(const std::vector<std::string>& args) {
    torvo_test_harness::Sandbox sb;
    std::string error;
    auto child = torvo_test_harness::Child::start(TLS_TEST_CERTTOOL, args, sb.env(), &error);
    ASSERT_TRUE(child) << error;
    auto st = child->wait(std::chrono::seconds(120));
    ASSERT_TRUE(st.success()) << st.describe() << child->err();
  }

  torvo_test_harness::TempDir dir_;
  std::map<std::string, fs::path> keys_;
  int serial_ = 0;
};

}  // namespace tls::test
