// Arbitrary profile files through the parser and the normaliser: nothing crashes, every error
// names a line of the input, and everything kept passes the name rules.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "klt_runtime/env_config/parse.h"
#include "klt_runtime/env_config/section.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace klt_runtime::env_config;
  if (size == 0) return 0;
  // The first byte picks the file kind; the rest is the text, which the loader only passes on when
  // it is UTF-8.
  const auto kind = (data[0] & 1) ? file::EnvConfigFileKind::Credentials : file::EnvConfigFileKind::Config;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!base::utf8::is_valid(text)) text = base::utf8::lossy(text);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  ++lines;

  source::File f{kind, "fuzz", text};
  auto raw = parse::parse_profile_file(f);
  if (!raw) {
    check(raw.error().location().line_number >= 1 && raw.error().location().line_number <= lines);
    return 0;
  }
  for (const auto& s : raw->sections) {
    for (const auto& [name, value] : s.properties) {
      check(!name.empty());
      for (char c : name) check(!(c >= 'A' && c <= 'Z'));
      (void)value;
    }
  }
  section::EnvConfigSections sections;
  sections.merge_in(std::move(*raw), kind);
  (void)sections.get("region");
  return 0;
}
