#pragma once
// The typed protocol-buffer decoders. On top of the runtime's parser they keep the schema's strict
// rules: a declared field with a foreign wire type, a ten-byte varint whose last byte is above 1 or a
// key beyond 32 bits fails; undeclared fields are dropped, never kept; a failure names the message
// and field where decoding stopped.

#include <google/protobuf/message.h>

#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "yeb_proto/error.h"

namespace yeb_proto {

// Replaces the content of `out` with the message decoded from `bytes`; on failure `out` is cleared.
[[nodiscard]] base::Result<void, ProtobufDecodeError> decode_protobuf_into(
    std::span<const std::uint8_t> bytes, google::protobuf::Message& out);

template <std::derived_from<google::protobuf::Message> T>
[[nodiscard]] base::Result<T, ProtobufDecodeError> decode_protobuf(std::span<const std::uint8_t> bytes) {
  T out;
  if (auto r = decode_protobuf_into(bytes, out); !r) return base::err(std::move(r).error());
  return out;
}

// The message name as decode errors print it: the short name in upper camel case
// (`OpenedSSHConnectionHook` prints as `OpenedSshConnectionHook`).
std::string upper_camel(std::string_view name);

}  // namespace yeb_proto
