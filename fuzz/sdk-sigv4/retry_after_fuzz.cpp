// "x-blv-retry-after" values from services: an accepted value is an optional "+" and digits, and
// the delay is exactly that many milliseconds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klt_runtime/retries/classifiers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = klt_runtime::retries::classifiers::parse_retry_after(text);
  if (!d) return 0;
  std::string_view digits = text.substr(!text.empty() && text[0] == '+' ? 1 : 0);
  if (digits.empty()) std::abort();
  for (char c : digits) {
    if (c < '0' || c > '9') std::abort();
  }
  unsigned __int128 ms = d->as_millis();
  unsigned __int128 want = 0;
  for (char c : digits) want = want * 10 + static_cast<unsigned>(c - '0');
  if (ms != want) std::abort();
  return 0;
}
