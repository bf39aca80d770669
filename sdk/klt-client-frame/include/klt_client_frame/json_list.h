#pragma once
// A JSON list member of a response: null reads as no list, null elements are dropped, and every
// other element is read by `one(tokens, item)`, which says whether it held a value.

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
    T item;
    const bool present = BASE_TRY(one(t, item));
    if (present) out.push_back(std::move(item));
  }
  return std::optional<std::vector<T>>(std::move(out));
}

// One page of a listing: the list under `list_key` (absent or null reads as empty) and
// "nextToken"; other members are skipped and an empty body reads as "{}".
template <class Page, class T, class ReadOne>
base::Result<Page, DeserializeError> read_page(std::string_view body, std::string_view list_key,
                                               std::vector<T> Page::*list, ReadOne&& one) {
  namespace jr = klt_client_frame::json_read;
  Page page;
  BASE_TRY(
      jr::read_object(body.empty() ? std::string_view("{}") : body,
                      [&](std::string_view k, PeekableTokens& t) -> base::Result<bool, DeserializeError> {
                        if (k == list_key) {
                          auto l = BASE_TRY(read_list<T>(t, one));
                          page.*list = l ? std::move(*l) : std::vector<T>();
                        } else if (k == "nextToken") {
                          page.next_token = BASE_TRY(jr::string_or_null(t));
                        } else {
                          return false;
                        }
                        return true;
                      }));
  return page;
}

}  // namespace klt_client_frame::json_list
