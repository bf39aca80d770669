// The cookie file is written by another program; its parser must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yeb_https/halfpost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = yeb_https::halfpost::HalfpostCookies::parse(text, 1'700'000'000);
  if (r) {
    for (const auto& [url, cookie] : r->cookies) (void)cookie.set_cookie_text();
  } else {
    (void)r.error().display();
  }
  return 0;
}
