// Header and query primitives: the i32 reader on arbitrary text. An accepted number writes back,
// through the primitive encoder, to a text that reads as the same number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klt_tamber_types/primitive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace p = klt_tamber_types::primitive;
  auto v = p::parse_tamber_primitive<int32_t>(text);
  if (!v) return 0;
  p::Encoder enc(*v);
  auto back = p::parse_tamber_primitive<int32_t>(enc.encode());
  if (!back || *back != *v) std::abort();
  return 0;
}
