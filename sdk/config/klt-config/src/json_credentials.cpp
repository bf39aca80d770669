#include "klt_config/json_credentials.h"

#include "base/ascii.h"
#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_config::json_credentials {

namespace de = klt_tamber_json::deserialize;

std::string InvalidJsonCredentials::display() const {
  switch (kind_) {
    case Kind::JsonError:
      return "invalid JSON in response: " + err_.display();
    case Kind::MissingField:
      return "Expected field `" + std::string(field_) + "` in response but it was missing";
    case Kind::InvalidField:
      return "Invalid field in response: `" + std::string(field_) + "`. " + err_.display();
    case Kind::Other:
      return message_;
  }
  return {};
}

void InvalidJsonCredentials::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError:
      f.debug_tuple("JsonError").field(err_).finish();
      return;
    case Kind::MissingField:
      f.debug_tuple("MissingField").field(field_).finish();
      return;
    case Kind::InvalidField:
      f.debug_struct("InvalidField").field("field", field_).field("err", err_).finish();
      return;
    case Kind::Other:
      f.debug_tuple("Other").field(message_).finish();
      return;
  }
}

base::Result<void, InvalidJsonCredentials> json_parse_loop(std::string_view input, const Handler& handler) {
  using Kind = Token::Kind;
  de::PeekableTokens tokens(input);
  auto first = tokens.next();
  if (first && !*first) return base::err(InvalidJsonCredentials::json_error(base::BoxError(first->error())));
  if (!first || (*first)->kind != Kind::StartObject) {
    return base::err(InvalidJsonCredentials::json_error("expected a JSON document starting with `{`"));
  }
  while (true) {
    auto item = tokens.next();
    if (item && !*item) return base::err(InvalidJsonCredentials::json_error(base::BoxError(item->error())));
    if (item && (*item)->kind == Kind::EndObject) break;
    if (!item || (*item)->kind != Kind::ObjectKey) {
      std::string found = item ? "Some(" + base::debug(**item) + ")" : "None";
      return base::err(InvalidJsonCredentials::other("expected object key, found: " + found));
    }
    const de::TokenItem& next = tokens.peek();
    if (next && *next) {
      auto key = (*item)->str.to_unescaped();
      if (!key) return base::err(InvalidJsonCredentials::json_error(base::BoxError(key.error())));
      auto handled = handler(std::string_view(*key), **next);
      if (!handled) return handled;
    }
    auto skipped = de::token::skip_inner(0, tokens);
    if (!skipped) return base::err(InvalidJsonCredentials::json_error(base::BoxError(skipped.error())));
  }
  if (tokens.next())
    return base::err(InvalidJsonCredentials::other("found more JSON tokens after completing parsing"));
  return {};
}

base::Result<void, InvalidJsonCredentials> fill_string_slot(std::span<const StringSlot> slots,
                                                            std::string_view key, const Token& value) {
  if (value.kind != Token::Kind::ValueString) return {};
  for (const StringSlot& s : slots) {
    if (!base::ascii::iequals(key, s.key)) continue;
    auto v = value.str.to_unescaped();
    if (!v) return base::err(InvalidJsonCredentials::json_error(base::BoxError(v.error())));
    *s.slot = std::string(std::string_view(*v));
  }
  return {};
}

base::Result<CredentialDocument, InvalidJsonCredentials> parse_json_credentials(std::string_view text) {
  std::optional<std::string> code, token, message, account_id, expiration, access_key_id, secret;
  const StringSlot slots[] = {{"Code", &code},
                              {"Token", &token},
                              {"Message", &message},
                              {"AccountId", &account_id},
                              {"Expiration", &expiration},
                              {"AccessKeyId", &access_key_id},
                              {"SecretAccessKey", &secret}};
  auto loop = json_parse_loop(
      text, [&](std::string_view key, const Token& value) { return fill_string_slot(slots, key, value); });
  // The secrets are wiped whatever the outcome.
  base::SecretString secret_box(secret ? std::move(*secret) : std::string());
  base::SecretString token_box(token ? std::move(*token) : std::string());
  if (!loop) return base::err(std::move(loop.error()));

  if (code && *code != "Success") {
    return DocumentServiceError{*std::move(code), message ? *std::move(message) : std::string("no message")};
  }
  if (!access_key_id) return base::err(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!secret) return base::err(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  if (!token) return base::err(InvalidJsonCredentials::missing_field("Token"));
  if (!expiration) return base::err(InvalidJsonCredentials::missing_field("Expiration"));
  auto dt = klt_tamber_types::date_time::format::rfc3339::parse(*expiration, false);
  if (!dt) return base::err(InvalidJsonCredentials::invalid_field("Expiration", base::BoxError(dt.error())));
  auto st = dt->to_system_time();
  if (!st)
    return base::err(
        InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  return DocumentCredentials{*std::move(access_key_id), std::move(secret_box), std::move(token_box),
                             std::move(account_id), *st};
}

}  // namespace klt_config::json_credentials
