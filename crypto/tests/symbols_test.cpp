// Every symbol the archive defines for the outside carries the library prefix (C names) or lives in
// our C++ namespace, so nothing can bind to a system crypto library's names.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct NmSymbol {
  char kind;
  std::string name;
};

std::vector<NmSymbol> defined_globals(const std::string &archive) {
  std::vector<NmSymbol> out;
  const std::string cmd = "nm -g --defined-only '" + archive + "' 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // "<address> <kind> <name>"; archive member headers and blank lines have no kind.
    const size_t sp1 = s.find(' ');
    if (sp1 == std::string::npos || sp1 + 3 > s.size() || s[sp1 + 2] != ' ') continue;
    out.push_back({s[sp1 + 1], s.substr(sp1 + 3)});
  }
  pclose(pipe);
  return out;
}

bool allowed(const NmSymbol &sym) {
  const std::string &n = sym.name;
  if (n.rfind(KLT_LC_PREFIX, 0) == 0) return true;
  // C++ entities of our own namespace (functions, variables, guard variables, local statics).
  if (n.rfind("_Z", 0) == 0 && n.find("6klt_lc") != std::string::npos) return true;
  // Weak definitions are inline or template instantiations (standard library code), never ours.
  if (sym.kind == 'W' || sym.kind == 'V' || sym.kind == 'u') return n.rfind("_Z", 0) == 0;
  // Sanitizer bookkeeping that instrumented builds emit per global.
  if (n.rfind("__odr_asan", 0) == 0 || n.rfind("__asan", 0) == 0) return true;
  return false;
}

TEST(Symbols, NoBareNameLeavesTheArchive) {
  const std::vector<NmSymbol> syms = defined_globals(KLT_LC_ARCHIVE);
  ASSERT_FALSE(syms.empty()) << "nm gave nothing for " << KLT_LC_ARCHIVE;
  std::vector<std::string> bare;
  for (const NmSymbol &s : syms) {
    if (!allowed(s)) bare.push_back(std::string(1, s.kind) + " " + s.name);
  }
  std::string listing;
  for (const std::string &b : bare) listing += "  " + b + "\n";
  EXPECT_TRUE(bare.empty()) << "symbols without the prefix:\n" << listing;
}

TEST(Symbols, PublicNamesArePrefixed) {
  bool found = false;
  for (const NmSymbol &s : defined_globals(KLT_LC_ARCHIVE)) {
    if (s.name == std::string(KLT_LC_PREFIX) + "OPENSSL_malloc") found = true;
    EXPECT_NE(s.name, "OPENSSL_malloc");
  }
  EXPECT_TRUE(found);
}

}  // namespace
