#pragma once
// The two error types of the page interface: the transport error of decoding and of the request
// entry, and the handler error whose display text is what the page receives.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/debug.h"
#include "base/error.h"

namespace yeb_desktop_api::error {

class Error : public base::Error {
 public:
  enum class Kind { Base64Decode, ProtoDecode, Timeout, NoMessageId };

  static Error base64_decode(std::string why) { return Error(Kind::Base64Decode, std::move(why)); }
  static Error proto_decode(std::string why) { return Error(Kind::ProtoDecode, std::move(why)); }
  static Error timeout() { return Error(Kind::Timeout, {}); }
  static Error no_message_id() { return Error(Kind::NoMessageId, {}); }

  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Error(Kind k, std::string inner) : kind_(k), inner_(std::move(inner)) {}
  Kind kind_;
  std::string inner_;  // the decoder's own text
};

}  // namespace yeb_desktop_api::error

namespace yeb_desktop_api::page_requests {

// A handler's failure. A context text replaces the inner text rather than joining it.
class Error {
 public:
  struct Message {
    std::string text;
  };
  struct Contextual {
    std::optional<std::string> context;
    std::shared_ptr<const Error> inner;
  };
  struct Source {
    std::string display;
    std::string debug;
  };

  Error(std::string text) : v_(Message{std::move(text)}) {}  // NOLINT: handlers return texts
  Error(const char* text) : v_(Message{text}) {}             // NOLINT
  static Error contextual(std::optional<std::string> context, Error inner) {
    return Error(Contextual{std::move(context), std::make_shared<const Error>(std::move(inner))});
  }
  // Any error value with a display text.
  template <class E>
  static Error from_std(const E& e) {
    std::string dbg;
    if constexpr (requires { base::debug(e); }) dbg = base::debug(e);
    // Built in place: g++ 12 takes the move of an empty optional text for a read of uninitialised memory.
    return Error(
        Contextual{std::nullopt, std::make_shared<const Error>(Error(Source{e.display(), std::move(dbg)}))});
  }

  std::string display() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  explicit Error(Contextual c) : v_(std::move(c)) {}
  explicit Error(Source s) : v_(std::move(s)) {}
  std::variant<Message, Contextual, Source> v_;
};

}  // namespace yeb_desktop_api::page_requests
