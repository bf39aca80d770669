#pragma once
// SdkBody: the one body type of every request and response of the client runtime. It is either
// bytes in memory or a stream read chunk by chunk (optionally followed by trailers), read through an
// async pull: next() gives a chunk, the end, or the stream's error.
//
// A body knows whether it can be produced again: bodies made from bytes carry a shared factory that
// makes a fresh copy on demand, which is what lets a request be cloned before each attempt. A stream
// received from the network has no factory and cannot be cloned. Wrapping a body with
// map_preserve_contents keeps it clonable: the wrapper is applied anew to a fresh copy per clone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_types/bytes.h"

namespace klt_tamber_types::body {

// Trailer fields in arrival order; the HTTP layer turns them into its header map.
using Trailers = std::vector<std::pair<std::string, std::string>>;

// Bytes still to come: a lower bound and, when known, an upper bound (exact when both are equal).
struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper;
  static SizeHint exact(uint64_t n) { return SizeHint{n, n}; }
  std::optional<uint64_t> exact_value() const {
    return upper && *upper == lower ? std::optional<uint64_t>(lower) : std::nullopt;
  }
  friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

using Chunk = base::Result<std::optional<Bytes>, base::BoxError>;
using TrailersResult = base::Result<std::optional<Trailers>, base::BoxError>;

// A streaming body: what engines hand over for a body received from the network, and what body
// wrappers implement.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next chunk, nothing once the data has ended, or the stream's error.
  virtual base::Task<Chunk> next() = 0;
  // Asked after the data has ended.
  virtual base::Task<TrailersResult> trailers();
  virtual bool is_end_stream() const = 0;
  virtual SizeHint size_hint() const = 0;
  // True when next() would complete without waiting: a chunk, the end or an error is at hand. A
  // stream that cannot tell says false, and a reader that must not wait then reads it beside
  // whatever else it waits for.
  virtual bool next_ready() const { return false; }
};

class SdkBody {
 public:
  struct Once {
    std::optional<Bytes> bytes;  // not yet handed out
  };
  struct BoxBody {
    std::unique_ptr<BodyStream> stream;
  };
  // Left behind in a message whose body was moved out to be consumed; reading it is an error.
  struct Taken {};
  using Inner = std::variant<Once, BoxBody, Taken>;
  using Factory = std::function<Inner()>;

  // The same as empty().
  SdkBody();
  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;
  SdkBody(const SdkBody&) = delete;
  SdkBody& operator=(const SdkBody&) = delete;

  static SdkBody empty();
  // In-memory bodies; the buffer is shared, never copied.
  static SdkBody from(Bytes bytes);
  static SdkBody from(std::string bytes) { return from(Bytes(std::move(bytes))); }
  static SdkBody from(const std::vector<unsigned char>& bytes) { return from(Bytes(bytes)); }
  static SdkBody taken_body();
  // A stream: not clonable and without in-memory bytes.
  static SdkBody from_stream(std::unique_ptr<BodyStream> stream);
  // A body made by `f`, made again by `f` for every clone.
  static SdkBody retryable(std::function<SdkBody()> f);

  // A copy, or nothing when the body has no factory.
  std::optional<SdkBody> try_clone() const;
  bool is_retryable() const { return factory_ != nullptr; }
  // `f` wraps the body without changing its bytes (throughput or length checks). A clonable body
  // stays clonable: each clone gets `f` applied to a fresh copy, so every attempt gets a wrapper
  // with fresh state. The in-memory bytes are kept whatever `f` returns.
  SdkBody map_preserve_contents(std::function<SdkBody(SdkBody)> f) &&;

  // The whole contents of an in-memory body; nothing for streams and taken bodies.
  const std::optional<Bytes>& in_memory_bytes() const { return in_memory_bytes_; }
  std::optional<std::string_view> bytes() const {
    return in_memory_bytes_ ? std::optional<std::string_view>(in_memory_bytes_->as_view()) : std::nullopt;
  }

  // An in-memory body hands out its bytes once (never an empty chunk), then the end.
  base::Task<Chunk> next();
  base::Task<TrailersResult> trailers();
  // True when next() would complete without waiting: always for bytes in memory and a taken body.
  bool next_ready() const;
  bool is_end_stream() const;
  SizeHint size_hint() const;

  // `SdkBody { inner: Once(Some(b"abc")), retryable: true }`, `BoxBody`, `Taken`.
  void debug_fmt(base::Formatter& f) const;
  // The same form with in-memory bytes replaced by their count, for renderings of whole messages
  // that reach logs and error texts: bodies of sign-in calls carry secrets.
  void debug_fmt_redacted(base::Formatter& f) const;

 private:
  SdkBody(Inner inner, std::shared_ptr<const Factory> factory, std::optional<Bytes> in_memory)
      : inner_(std::move(inner)), factory_(std::move(factory)), in_memory_bytes_(std::move(in_memory)) {}
  void debug_impl(base::Formatter& f, bool redact) const;

  Inner inner_;
  std::shared_ptr<const Factory> factory_;
  std::optional<Bytes> in_memory_bytes_;
};

// Renders a body through debug_fmt_redacted.
struct Redacted {
  const SdkBody& body;
  void debug_fmt(base::Formatter& f) const { body.debug_fmt_redacted(f); }
};

}  // namespace klt_tamber_types::body

namespace klt_tamber_types {
using body::SdkBody;
}
