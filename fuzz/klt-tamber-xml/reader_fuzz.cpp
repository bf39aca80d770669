// Walks arbitrary bytes as a response reader would: every element, its attributes and its text,
// skipping children through the scoped decoders. Nothing may crash or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "klt_tamber_xml/decode.h"
#include "klt_tamber_xml/unescape.h"

using namespace klt_tamber_xml::decode;

namespace {
void walk(ScopedDecoder& d, int budget) {
  (void)d.start_el().attr("id");
  int i = 0;
  while (auto child = d.next_tag()) {
    if (++i % 2 == 0) {
      (void)try_data(*child);
    } else if (budget > 0) {
      walk(*child, budget - 1);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)klt_tamber_xml::unescape::unescape(input);
  auto doc = Document::from_bytes(input);
  if (!doc) return 0;
  auto root = doc->root_scope();
  if (root) walk(*root, 64);
  return 0;
}
