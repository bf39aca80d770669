// Drives the tokenizer, the expectations and the skipper over arbitrary bytes: they must never
// crash, report offsets inside the input, and end the stream after the first error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_types/utf8.h"

using namespace klt_tamber_json::deserialize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    JsonTokenIterator it(input);
    while (auto item = it.next()) {
      if (!*item) {
        if (item->error().offset() && *item->error().offset() > size) std::abort();
        if (it.next().has_value()) std::abort();
        break;
      }
      const Token& t = **item;
      if (t.offset.value >= size) std::abort();
      if (t.kind == Token::Kind::ObjectKey || t.kind == Token::Kind::ValueString) {
        if (!klt_tamber_types::utf8::is_valid(t.str.as_escaped_str())) std::abort();
        (void)t.str.to_unescaped();
      }
    }
  }
  {
    PeekableTokens tokens(input);
    (void)token::expect_number_or_null(tokens.next());
    (void)token::skip_inner(0, tokens);
    (void)token::expect_timestamp_or_null(tokens.next(),
                                          klt_tamber_types::date_time::TimestampFormat::Rfc3339WithOffset);
    (void)token::expect_timestamp_or_null(tokens.next(),
                                          klt_tamber_types::date_time::TimestampFormat::HttpDate);
  }
  return 0;
}
