#pragma once
// One message of an event stream as it was received: decoded into headers and payload, or the
// bytes that would not decode. It is what an error read from an event stream carries as its raw
// response.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"

namespace klt_tamber_types::event_stream {

struct Header {
  std::string name;
  std::string value;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Header").field("name", name).field("value", value).finish();
  }
};

struct Message {
  std::vector<Header> headers;
  std::string payload;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Message").field("headers", headers).field("payload", payload).finish();
  }
};

class RawMessage {
 public:
  struct Decoded {
    Message message;
  };
  struct Invalid {
    std::optional<std::string> bytes;
  };

  static RawMessage decoded(Message m) { return RawMessage(Decoded{std::move(m)}); }
  static RawMessage invalid(std::optional<std::string> bytes) {
    return RawMessage(Invalid{std::move(bytes)});
  }

  const Message* message() const {
    const auto* d = std::get_if<Decoded>(&v_);
    return d != nullptr ? &d->message : nullptr;
  }
  void debug_fmt(base::Formatter& f) const {
    if (const auto* d = std::get_if<Decoded>(&v_)) {
      f.debug_tuple("Decoded").field(d->message).finish();
    } else {
      f.debug_tuple("Invalid").field(std::get<Invalid>(v_).bytes).finish();
    }
  }

 private:
  template <class V>
  explicit RawMessage(V v) : v_(std::move(v)) {}
  std::variant<Decoded, Invalid> v_;
};

}  // namespace klt_tamber_types::event_stream
