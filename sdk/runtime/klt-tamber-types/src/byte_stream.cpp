/*
 * Describes the errors met while reading a byte stream and gathers a whole body into one buffer.
 * An error is either an I/O error or a streaming error; its display text names just that category,
 * and the underlying cause is reached through source(). collect wraps a failing chunk as the
 * streaming kind.
 */
#include "klt_tamber_types/byte_stream.h"

namespace klt_tamber_types::byte_stream {

namespace error {

std::string Error::display() const {
  return std::holds_alternative<IoError>(kind_) ? "IO error" : "streaming error";
}

void Error::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Error")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    if (const auto* io = std::get_if<IoError>(&kind_)) {
                      g.debug_tuple("IoError").field(io->error).finish();
                    } else {
                      g.debug_tuple("StreamingError").field(std::get<StreamingError>(kind_).source).finish();
                    }
                  })
      .finish();
}

const base::Error* Error::source() const {
  // The pointer refers into this Error and is valid only as long as it lives.
  if (const auto* io = std::get_if<IoError>(&kind_)) return &io->error;
  return std::get<StreamingError>(kind_).source.get();
}

void OsError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Os").field("code", code_.value()).field("message", code_.message()).finish();
}

}  // namespace error

base::Task<base::Result<Bytes, error::Error>> collect(body::SdkBody& body) {
  std::optional<Bytes> first;
  std::string joined;
  for (;;) {
    auto chunk = co_await body.next();
    if (!chunk) co_return base::err(error::Error::streaming(std::move(chunk).error()));
    if (!chunk->has_value()) break;
    if (!first) {
      first = std::move(**chunk);
      continue;
    }
    // Joining starts only at a second chunk, so a single-chunk body is returned without
    // concatenation. `joined` stays empty only while all chunks so far were empty, so `first` is
    // never added twice with content.
    if (joined.empty()) joined.append(first->as_view());
    joined.append((*chunk)->as_view());
  }
  if (!joined.empty()) co_return Bytes(std::move(joined));
  co_return first ? std::move(*first) : Bytes();
}

}  // namespace klt_tamber_types::byte_stream
