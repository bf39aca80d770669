// Start-up file blocks over arbitrary file text: a second install changes nothing, an installed
// file tests as installed, and removing the blocks again gives back the text the install started
// from, apart from line ends.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "yeb_integrations/shell.h"
#include "yeb_util/error.h"

namespace {

namespace stdfs = std::filesystem;

const stdfs::path& home() {
  static const stdfs::path h = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "dotfile_fuzz.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    ::setenv("HOME", tmpl.c_str(), 1);
    return stdfs::path(tmpl);
  }();
  return h;
}

std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string without_lf(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (yeb_util::check_utf8(text)) return 0;
  const stdfs::path f = home() / ".zshrc";
  {
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    out << text;
  }
  yeb_integrations::DotfileShellIntegration d(yeb_integrations::Shell::Zsh, true, true, home(), ".zshrc");
  // What the install starts from: the text with any earlier blocks removed.
  if (!d.uninstall()) std::abort();
  const std::string base = read(f);
  if (!d.install()) std::abort();
  const std::string installed = read(f);
  if (!d.is_installed()) std::abort();
  if (!d.install() || read(f) != installed) std::abort();
  if (!d.uninstall()) std::abort();
  if (without_lf(read(f)) != without_lf(base)) std::abort();
  return 0;
}
