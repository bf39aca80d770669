// Payload decoding by kind. JSON and MessagePack payloads are read with explicit nesting limits
// into a JSON value first, so no peer can drive a deep recursion, and then mapped onto the message
// through the descriptor pool by the protocol-buffer JSON mapping.

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <msgpuck.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base64.h"
#include "base/fatal.h"
#include "base/utf8.h"
#include "yeb_proto/descriptor_pool.h"
#include "yeb_proto/frame.h"
#include "yeb_proto/wire.h"

namespace yeb_proto {

namespace {

using Json = nlohmann::json;

// Inclusive: the 128th open level is accepted and the 129th stops the parse.
constexpr std::size_t JSON_NESTING_LIMIT = 128;
// Inclusive as well. msgpack_value uses one stack frame per level, so this bounds its recursion.
constexpr std::size_t MESSAGEPACK_NESTING_LIMIT = 1024;
// The resolver is registered under this prefix and json_to_binary puts it before the message name;
// the two must match or no type resolves.
constexpr std::string_view TYPE_URL_PREFIX = "type.googleapis.com";

// Builds the DOM of the first JSON value while counting open arrays and objects; the outermost
// one counts as the first level.
class DepthLimitedSax {
 public:
  // With false, the DOM builder reports failures through return values instead of throwing. It
  // writes into root, which must outlive this object.
  explicit DepthLimitedSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // enter() runs first, so a level beyond the limit never reaches the DOM; the false result makes
  // the parser stop.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    // Closing gives the level back, so the count follows nesting and not the number of containers:
    // [[],[]] peaks at 2.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // The parser calls this on malformed input. The text and offset are kept for json_reader_error,
  // and false ends the parse.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > JSON_NESTING_LIMIT) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  // Set apart from error_ because a parse stopped by enter() ends without a call to parse_error.
  bool too_deep_ = false;
  std::optional<std::string> error_;
  std::size_t error_position_ = 0;
};

JsonError json_reader_error(std::string_view text, std::size_t position, const std::string& what) {
  // The reader's text carries its own "parse error at line L, column C: " lead; the position is
  // given separately.
  std::string message = what;
  // Cuts everything up to the ": " after the column number. A text without a column loses just its
  // "[...] " exception tag, and one with neither stays whole.
  if (auto col = message.find("column "); col != std::string::npos) {
    if (auto sep = message.find(": ", col); sep != std::string::npos) message = message.substr(sep + 2);
  } else if (auto bracket = message.find("] "); bracket != std::string::npos) {
    message = message.substr(bracket + 2);
  }
  std::uint64_t line = 1, column = 0;
  // At the end of input the reader's position can lie past the text, so it is clamped.
  std::size_t end = std::min(position, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonError(std::move(message), line, column);
}

base::Result<Json, JsonError> read_first_json_value(std::string_view text) {
  Json root;
  DepthLimitedSax sax(root);
  // Without strict mode the parser stops after the first value, and whatever follows is ignored:
  // {"a":1} xyz gives {"a":1}.
  bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, /*strict=*/false);
  // Tested first, since a parse stopped for depth has no error text and would otherwise come out
  // as plain "invalid JSON".
  if (sax.too_deep()) return base::err(JsonError("recursion limit exceeded"));
  if (!ok || sax.error()) {
    if (sax.error()) return base::err(json_reader_error(text, sax.error_position(), *sax.error()));
    return base::err(JsonError("invalid JSON"));
  }
  return root;
}

// dump() would write NaN and the infinities as null and lose the value, so they are replaced
// before they enter the tree.
Json float_value(double v) {
  // The JSON mapping spells the non-finite values as strings.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}

// One MessagePack value (already checked by mp_check) as a JSON value; bin becomes base64 text, the
// form the JSON mapping reads for bytes fields.
base::Result<Json, MessagePackError> msgpack_value(const char*& p, std::size_t depth) {
  // Each decode call moves p past what it read, so nested calls go on where the last one stopped.
  // After an error p is left in the middle of the value.
  switch (mp_typeof(*p)) {
    case MP_NIL:
      mp_decode_nil(&p);
      return Json(nullptr);
    case MP_BOOL:
      return Json(mp_decode_bool(&p));
    case MP_UINT:
      // The casts pick the unsigned or signed number kind of the JSON value, so integers above the
      // signed 64-bit maximum keep their value.
      return Json(static_cast<std::uint64_t>(mp_decode_uint(&p)));
    case MP_INT:
      return Json(static_cast<std::int64_t>(mp_decode_int(&p)));
    case MP_FLOAT:
      return float_value(mp_decode_float(&p));
    case MP_DOUBLE:
      return float_value(mp_decode_double(&p));
    case MP_STR: {
      std::uint32_t len;
      const char* s = mp_decode_str(&p, &len);
      // Checked here because dump() in json_to_binary throws on invalid UTF-8; this way the error
      // names the cause.
      if (!base::utf8::is_valid(std::string_view(s, len))) {
        return base::err(MessagePackError("invalid UTF-8 in string"));
      }
      return Json(std::string(s, len));
    }
    case MP_BIN: {
      std::uint32_t len;
      const char* s = mp_decode_bin(&p, &len);
      return Json(base::base64::encode(std::string_view(s, len)));
    }
    case MP_ARRAY: {
      // The outermost container is read with depth 0 and counts as level 1, so depth 1023 still
      // passes and 1024 fails.
      if (depth + 1 > MESSAGEPACK_NESTING_LIMIT)
        return base::err(MessagePackError("recursion limit exceeded"));
      std::uint32_t n = mp_decode_array(&p);
      Json arr = Json::array();
      for (std::uint32_t i = 0; i < n; ++i) arr.push_back(BASE_TRY(msgpack_value(p, depth + 1)));
      return arr;
    }
    case MP_MAP: {
      if (depth + 1 > MESSAGEPACK_NESTING_LIMIT)
        return base::err(MessagePackError("recursion limit exceeded"));
      std::uint32_t n = mp_decode_map(&p);
      Json obj = Json::object();
      for (std::uint32_t i = 0; i < n; ++i) {
        // JSON objects have text keys only, so a map keyed by integers, for example, is refused
        // and not converted.
        if (mp_typeof(*p) != MP_STR) return base::err(MessagePackError("map key is not a string"));
        std::uint32_t len;
        const char* k = mp_decode_str(&p, &len);
        if (!base::utf8::is_valid(std::string_view(k, len))) {
          return base::err(MessagePackError("invalid UTF-8 in string"));
        }
        // A repeated key overwrites the earlier entry, so the last one wins.
        obj[std::string(k, len)] = BASE_TRY(msgpack_value(p, depth + 1));
      }
      return obj;
    }
    case MP_EXT:
      return base::err(MessagePackError("extension types are not supported"));
  }
  return base::err(MessagePackError("invalid MessagePack value"));
}

// Walks one value without recursion and tells whether it lies whole within [p, end). The
// library's own check keeps the number of values still to come in an int, which a declared array
// or map length near 2^31 overflows, passing truncated input; here every value still to come needs
// at least one byte, so more of them than bytes left fails at once.
bool msgpack_in_bounds(const std::uint8_t* p, const std::uint8_t* end) {
  // Reads n bytes as a big-endian number: 01 02 gives 258. It checks no bounds, so callers first
  // make sure the bytes are there.
  auto be = [](const std::uint8_t* q, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | q[i];
    return v;
  };
  // Number of values that must still follow, starting with the outermost one. For 93 01 02, an
  // array of three with two elements present, the first pass leaves pending = 3 with 2 bytes left,
  // and the next pass fails.
  std::uint64_t pending = 1;
  while (pending > 0) {
    const auto left = static_cast<std::uint64_t>(end - p);
    // As pending is at least 1 here, this also guarantees that the marker byte read below exists.
    if (pending > left) return false;
    --pending;
    const std::uint8_t c = *p;
    // head covers the marker and its length bytes, body the bytes to skip after them, and values
    // the nested values that a container adds to pending.
    std::uint64_t head = 1, body = 0, values = 0;
    int len_bytes = 0;
    // Small integers, nil, false and true fit in the marker byte, so the defaults already describe
    // them.
    if (c <= 0x7f || c >= 0xe0 || c == 0xc0 || c == 0xc2 || c == 0xc3) {
    } else if (c >= 0x80 && c <= 0x8f) {
      // Each map entry is a key and a value: 0x82 announces two entries, hence four values.
      values = 2u * (c & 0x0f);
    } else if (c >= 0x90 && c <= 0x9f) {
      values = c & 0x0f;
    } else if (c >= 0xa0 && c <= 0xbf) {
      body = c & 0x1f;
    } else {
      switch (c) {
        case 0xc4:
        case 0xd9:
          len_bytes = 1;
          break;  // bin8, str8
        case 0xc5:
        case 0xda:
          len_bytes = 2;
          break;  // bin16, str16
        case 0xc6:
        case 0xdb:
          len_bytes = 4;
          break;  // bin32, str32
        case 0xc7:
          // The type byte of an extension is not part of its declared length, so it is put into
          // body here and the length is added to it below.
          len_bytes = 1, body = 1;
          break;  // ext8 (+ type)
        case 0xc8:
          len_bytes = 2, body = 1;
          break;  // ext16
        case 0xc9:
          len_bytes = 4, body = 1;
          break;  // ext32
        case 0xca:
          body = 4;
          break;  // float
        case 0xcb:
          body = 8;
          break;  // double
        case 0xcc:
        case 0xd0:
          body = 1;
          break;
        case 0xcd:
        case 0xd1:
          body = 2;
          break;
        case 0xce:
        case 0xd2:
          body = 4;
          break;
        case 0xcf:
        case 0xd3:
          body = 8;
          break;
        case 0xd4:
          body = 2;
          break;  // fixext 1..16 (+ type)
        case 0xd5:
          body = 3;
          break;
        case 0xd6:
          body = 5;
          break;
        case 0xd7:
          body = 9;
          break;
        case 0xd8:
          body = 17;
          break;
        case 0xdc:
        case 0xdd:
        case 0xde:
        case 0xdf: {
          const int n = (c == 0xdc || c == 0xde) ? 2 : 4;
          if (left < 1u + n) return false;
          const std::uint64_t count = be(p + 1, n);
          // Codes from 0xde up are maps. Even the largest 32-bit count doubles without overflow in
          // 64 bits.
          values = c >= 0xde ? 2 * count : count;
          head += n;
          break;
        }
        default:
          return false;  // 0xc1, never used
      }
    }
    if (len_bytes > 0) {
      if (left < 1u + len_bytes) return false;
      // Added, not assigned, to keep the type byte of extensions: an ext8 of length 3 has body = 1
      // + 3 and head = 2, six bytes in all.
      body += be(p + 1, len_bytes);
      head += len_bytes;
    }
    // Compared before p moves, so p never passes end. head is at most 5 and body little more than
    // 2^32, so the sum cannot wrap.
    if (head + body > left) return false;
    p += head + body;
    pending += values;
  }
  // Bytes after the first whole value are not looked at.
  return true;
}

// Like the JSON reader, this takes the first value and ignores what follows it.
base::Result<Json, MessagePackError> read_first_msgpack_value(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return base::err(MessagePackError("unexpected end of input"));
  const char* begin = reinterpret_cast<const char*>(payload.data());
  const char* end = begin + payload.size();
  const char* check = begin;
  // Both walks keep every read below in bounds; the library's also checks what ours leaves out.
  if (!msgpack_in_bounds(payload.data(), payload.data() + payload.size()) || mp_check(&check, end) != 0)
    return base::err(MessagePackError("invalid or truncated MessagePack value"));
  const char* p = begin;
  return msgpack_value(p, 0);
}

struct Mapping {
  std::unique_ptr<google::protobuf::util::TypeResolver> resolver;
};

// Built once and shared by all calls. The resolver holds a bare pointer to the pool; the static
// inside DESCRIPTOR_POOL() is finished before this one, so it is destroyed after it.
const Mapping& mapping() {
  static const Mapping m{std::unique_ptr<google::protobuf::util::TypeResolver>(
      google::protobuf::util::NewTypeResolverForDescriptorPool(std::string(TYPE_URL_PREFIX),
                                                               DESCRIPTOR_POOL().get()))};
  return m;
}

// The JSON value mapped onto the named message, as protocol-buffer binary; the error is the
// mapping's own text.
base::Result<std::string, std::string> json_to_binary(const std::string& full_name, const Json& value) {
  // The name comes from the output message's own type and not from the payload, so a miss means
  // the embedded set does not cover a compiled-in type.
  if (!find_message_descriptor(full_name)) {
    base::fatal("descriptor for message type `" + full_name + "` not found");
  }
  std::string text;
  // dump() throws on strings that are not valid UTF-8; the exception becomes an ordinary error
  // result here.
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return base::err(std::string(e.what()));
  }
  google::protobuf::util::JsonParseOptions options;
  // A key that matches no field of the message fails the whole mapping instead of being dropped.
  options.ignore_unknown_fields = false;
  std::string binary;
  auto status = google::protobuf::util::JsonToBinaryString(
      mapping().resolver.get(), std::string(TYPE_URL_PREFIX) + "/" + full_name, text, &binary, options);
  if (!status.ok()) return base::err(std::string(status.message()));
  return binary;
}

// Last step for JSON and MessagePack: the mapped bytes go through the same decoder as Protobuf
// payloads, so a failure here is a ProtobufDecode error whatever the frame's kind was.
base::Result<void, YebMessageDecodeError> from_binary(const std::string& binary,
                                                      google::protobuf::Message& out) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(binary.data()), binary.size());
  if (auto r = decode_protobuf_into(bytes, out); !r) {
    return base::err(YebMessageDecodeError::ProtobufDecode{std::move(r).error()});
  }
  return {};
}

}  // namespace

// Protobuf bytes are decoded directly; the other kinds go to a JSON value, then to Protobuf
// binary, then into out. If reading or mapping fails, out has not been touched, and the error
// keeps the kind of the payload.
base::Result<void, YebMessageDecodeError> decode_payload(YebMessageType type,
                                                         std::span<const std::uint8_t> payload,
                                                         google::protobuf::Message& out) {
  const std::string& full_name = out.GetDescriptor()->full_name();
  switch (type) {
    case YebMessageType::Protobuf:
      if (auto r = decode_protobuf_into(payload, out); !r) {
        return base::err(YebMessageDecodeError::ProtobufDecode{std::move(r).error()});
      }
      return {};
    case YebMessageType::Json: {
      auto value = read_first_json_value(
          std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      if (!value) return base::err(YebMessageDecodeError::JsonDecode{std::move(value).error()});
      auto binary = json_to_binary(full_name, *value);
      if (!binary) return base::err(YebMessageDecodeError::JsonDecode{JsonError(std::move(binary).error())});
      return from_binary(*binary, out);
    }
    case YebMessageType::MessagePack: {
      auto value = read_first_msgpack_value(payload);
      if (!value) return base::err(YebMessageDecodeError::MessagePackDecode{std::move(value).error()});
      auto binary = json_to_binary(full_name, *value);
      if (!binary) {
        return base::err(
            YebMessageDecodeError::MessagePackDecode{MessagePackError(std::move(binary).error())});
      }
      return from_binary(*binary, out);
    }
  }
  return {};
}

}  // namespace yeb_proto
