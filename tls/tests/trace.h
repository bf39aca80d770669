#pragma once
// Reads the labelled hex blocks of the TLS 1.3 example handshake traces: a block is found by the
// step heading that precedes it ("{server}  derive secret \"tls13 c hs traffic\"") and its label
// ("expanded"). Page headers and footers of the text are skipped.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tls/provider.h"

namespace tls::test {

class Trace {
 public:
  static Trace load(const std::string& path) {
    std::ifstream f(path);
    Trace t;
    std::string line;
    while (std::getline(f, line)) t.lines_.push_back(line);
    return t;
  }
  bool ok() const { return !lines_.empty(); }

  // The block `label` in the step after `section` whose heading contains `step` (the first such
  // step, or a later one with `nth`).
  Bytes get(const std::string& section, const std::string& step, const std::string& label,
            int nth = 0) const {
    size_t i = 0;
    while (i < lines_.size() && lines_[i].rfind(section, 0) != 0) ++i;
    for (int seen = -1; i < lines_.size(); ++i) {
      if (is_step(lines_[i]) && lines_[i].find(step) != std::string::npos && ++seen == nth) break;
    }
    for (++i; i < lines_.size() && !is_step(lines_[i]); ++i) {
      const std::string& l = lines_[i];
      const auto at = l.find(label + " (");
      if (at == std::string::npos || l.find("octets):") == std::string::npos) continue;
      Bytes out;
      hex_into(l.substr(l.find("):") + 2), out);
      for (++i; i < lines_.size(); ++i) {
        const std::string& c = lines_[i];
        if (is_step(c) || c.find("octets)") != std::string::npos) break;
        if (is_hex_line(c)) hex_into(c, out);
      }
      return out;
    }
    return {};
  }

 private:
  static bool is_step(const std::string& l) { return l.rfind("   {", 0) == 0; }
  static bool is_hex_line(const std::string& l) {
    if (l.size() < 10 || l.rfind("         ", 0) != 0) return false;
    for (char c : l)
      if (!(c == ' ' || std::isxdigit(static_cast<unsigned char>(c)))) return false;
    return true;
  }
  static void hex_into(const std::string& s, Bytes& out) {
    std::istringstream in(s);
    std::string tok;
    while (in >> tok) {
      if (tok.size() != 2 || !std::isxdigit(static_cast<unsigned char>(tok[0]))) return;
      out.push_back(static_cast<uint8_t>(std::stoi(tok, nullptr, 16)));
    }
  }
  std::vector<std::string> lines_;
};

}  // namespace tls::test
