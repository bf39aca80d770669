// Date-times in service responses: the RFC 3339 (with and without offsets) and HTTP-date readers
// on arbitrary text. What a reader accepts formats to a text that reads back to the same instant,
// to the microsecond the writer keeps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace f = klt_tamber_types::date_time::format;
  for (bool offsets : {false, true}) {
    auto t = f::rfc3339::parse(text, offsets);
    if (!t) continue;
    auto out = f::rfc3339::format(*t);
    if (!out) continue;  // outside the range the writer can show
    auto back = f::rfc3339::parse(*out, false);
    if (!back || back->secs() != t->secs() || back->subsec_nanos() != t->subsec_nanos() / 1000 * 1000) {
      std::abort();
    }
  }
  if (auto t = f::http_date::parse(text)) (void)f::epoch_seconds::format(*t);
  return 0;
}
