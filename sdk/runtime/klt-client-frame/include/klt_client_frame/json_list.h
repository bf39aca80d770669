#pragma once
// A JSON list member of a response: null reads as no list, null elements are dropped, and every
// other element is read by `one(tokens)`, which gives the element or none.

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "klt_client_frame/json_read.h"
#include "klt_tamber_json/deserialize.h"

namespace klt_client_frame::json_list {

using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_json::deserialize::PeekableTokens;

template <class T, class ReadOne>
base::Result<std::optional<std::vector<T>>, DeserializeError> read_list(PeekableTokens& t, ReadOne&& one) {
  namespace de = klt_tamber_json::deserialize;
  using Kind = de::Token::Kind;
  de::TokenItem first = t.next();
  if (first && !first->has_value()) return base::err(std::move(first->error()));
  if (first && (*first)->kind == Kind::ValueNull) return std::optional<std::vector<T>>();
  if (!first || (*first)->kind != Kind::StartArray)
    return base::err(DeserializeError::custom("expected start array or null"));
  std::vector<T> out;
  for (;;) {
    const de::TokenItem& p = t.peek();
    if (p && !p->has_value()) return base::err(std::move(t.next()->error()));
    if (p && (*p)->kind == Kind::EndArray) {
      t.next();
      break;
    }
    if (p && (*p)->kind == Kind::ValueNull) {
      t.next();
      continue;
    }
    auto item = BASE_TRY(one(t));
    if (item) out.push_back(std::move(*item));
  }
  return std::optional<std::vector<T>>(std::move(out));
}

}  // namespace klt_client_frame::json_list
