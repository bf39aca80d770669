/*
 * Checks protobuf wire bytes against tables made from the message descriptors, then hands the
 * bytes that pass to the runtime's parser. Tables for the schema's files are built once and
 * shared; a type not found there gets its own for the length of one decode call. The walker moves
 * a single cursor forward, and each embedded message gets its own end and a smaller nesting
 * budget. The first failure stops the walk, and the declared fields it unwinds through add their
 * names to the error. The target is cleared at the start and after a failed parse, so a failure
 * leaves it empty.
 */
#include "yeb_proto/wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include <cctype>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "yeb_proto/messages.h"

namespace yeb_proto {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

std::string upper_camel(std::string_view name) {
  // Words split at underscores, at a lower-to-upper step and before the last capital of a run that
  // a lower-case letter follows ("SSHConnection" -> "SSH", "Connection"); each word is then
  // capitalised and the rest lowered.
  std::string out;
  bool word_start = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_' || c == '-' || c == ' ') {
      word_start = true;
      continue;
    }
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) {
      char prev = name[i - 1];
      bool next_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (std::islower(static_cast<unsigned char>(prev)) || std::isdigit(static_cast<unsigned char>(prev)) ||
          (std::isupper(static_cast<unsigned char>(prev)) && next_lower)) {
        word_start = true;
      }
    }
    out += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                      : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    word_start = false;
  }
  return out;
}

namespace {

enum WireType : std::uint8_t { VARINT = 0, I64 = 1, LEN = 2, SGROUP = 3, EGROUP = 4, I32 = 5 };

// The default stands for wire type 5 alone, because message() and skip() reject 6 and 7 before a
// value can get here.
std::string_view wire_type_name(std::uint32_t wt) {
  switch (wt) {
    case VARINT:
      return "Varint";
    case I64:
      return "SixtyFourBit";
    case LEN:
      return "LengthDelimited";
    case SGROUP:
      return "StartGroup";
    case EGROUP:
      return "EndGroup";
    default:
      return "ThirtyTwoBit";
  }
}

std::uint8_t wire_type_of(FieldDescriptor::Type t) {
  switch (t) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return I64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return I32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return LEN;
    case FieldDescriptor::TYPE_GROUP:
      return SGROUP;
    default:
      return VARINT;
  }
}

struct MsgTable;

struct FieldInfo {
  bool declared = false;
  std::uint8_t wire = 0;
  // True for repeated numbers, booleans and enums, which field() accepts packed or one by one,
  // however the schema declares them.
  bool packable = false;
  bool is_string = false;
  // Not owned: it points at another table of the same TableMap, or at this very table for a
  // recursive type.
  const MsgTable* sub = nullptr;
  std::string path_name;  // the field's name, or its oneof's
};

// by_number is indexed by the field number itself, so gaps between numbers, and slot 0, hold
// entries with declared == false, which find() reports as null.
struct MsgTable {
  std::string name;
  std::vector<FieldInfo> by_number;
  const FieldInfo* find(std::uint32_t n) const {
    if (n < by_number.size() && by_number[n].declared) return &by_number[n];
    return nullptr;
  }
};

using TableMap = std::unordered_map<const Descriptor*, std::unique_ptr<MsgTable>>;

MsgTable* build_table(const Descriptor* d, TableMap& map) {
  if (auto it = map.find(d); it != map.end()) return it->second.get();
  auto owned = std::make_unique<MsgTable>();
  MsgTable* t = owned.get();
  // The table goes into the map before its fields are filled in, so a message that contains itself
  // finds this entry and the recursion ends.
  map.emplace(d, std::move(owned));
  t->name = upper_camel(d->name());
  int max = 0;
  for (int i = 0; i < d->field_count(); ++i) max = std::max(max, d->field(i)->number());
  t->by_number.resize(static_cast<std::size_t>(max) + 1);
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    FieldInfo& fi = t->by_number[static_cast<std::size_t>(fd->number())];
    fi.declared = true;
    fi.wire = wire_type_of(fd->type());
    fi.packable = fd->is_repeated() && fi.wire != LEN && fi.wire != SGROUP;
    fi.is_string = fd->type() == FieldDescriptor::TYPE_STRING;
    // The synthetic oneof that protobuf makes for a proto3 optional field is not a real one, so
    // such a field keeps its own name in error paths.
    const auto* oneof = fd->real_containing_oneof();
    fi.path_name = oneof ? oneof->name() : fd->name();
    // The recursive call may rehash the map, but t and fi stay valid: the table lives on the heap
    // and by_number already has its final size.
    if (fd->message_type()) fi.sub = build_table(fd->message_type(), map);
  }
  return t;
}

// Tables of every message of the schema, built once; decoders of other types build their own.
const TableMap& schema_tables() {
  // Initialisation of a local static runs once even when several threads arrive together, and the
  // map is const afterwards, so lookups take no lock.
  static const TableMap tables = [] {
    TableMap m;
    const google::protobuf::FileDescriptor* files[] = {yeb_common::Empty::descriptor()->file(),
                                                       local::LocalMessage::descriptor()->file(),
                                                       yebterm::YebtermRequestMessage::descriptor()->file(),
                                                       stress::Serverbound::descriptor()->file(),
                                                       yeb::ClientOriginatedMessage::descriptor()->file(),
                                                       remote::Hostbound::descriptor()->file(),
                                                       mux::Packet::descriptor()->file()};
    for (const auto* f : files) {
      // Only top-level messages are listed here; nested types get in when a field leads to them.
      // One that no field reaches gets a table per call in decode_protobuf_into.
      for (int i = 0; i < f->message_type_count(); ++i) build_table(f->message_type(i), m);
    }
    return m;
  }();
  return tables;
}

// Walks the wire bytes of one message with its field table, under the same nesting budget as the
// decoder (100 at the top; one less inside each embedded message and each skipped group).
class Walker {
 public:
  Walker(const std::uint8_t* begin, const std::uint8_t* end, bool check_utf8)
      : p_(begin), end_(end), check_utf8_(check_utf8) {}

  // On success the cursor stands exactly at stop, since no read below may pass it. Reaching stop
  // between two fields is the normal end, so an empty message is valid.
  bool message(const MsgTable& t, const std::uint8_t* stop, int budget) {
    while (p_ < stop) {
      std::uint64_t key;
      if (!varint(key, stop)) return false;
      if (key > 0xFFFFFFFFull) return fail("invalid key value: " + std::to_string(key));
      // The low three bits are the wire type and the rest is the field number: bytes 82 09 give 2
      // + (9 << 7) = 1154, hence wire type 2 and field 144.
      auto wt = static_cast<std::uint32_t>(key & 7);
      if (wt > 5) return fail("invalid wire type value: " + std::to_string(wt));
      auto number = static_cast<std::uint32_t>(key >> 3);
      if (number == 0) return fail("invalid tag value: 0");
      const FieldInfo* fi = t.find(number);
      if (!fi) {
        saw_unknown_ = true;
        if (!skip(wt, number, stop, budget)) return false;
        continue;
      }
      if (!field(*fi, wt, stop, budget)) {
        // Runs while the recursion unwinds, so the innermost field is pushed first. A failure in a
        // key or an undeclared field adds no entry for its own level, having no field name to
        // give.
        err_->push(t.name, fi->path_name);
        return false;
      }
    }
    return true;
  }

  bool saw_unknown() const { return saw_unknown_; }
  std::optional<ProtobufDecodeError>& error() { return err_; }

 private:
  bool fail(std::string description) {
    err_.emplace(std::move(description));
    return false;
  }

  // An embedded message that ends together with the buffer also has stop == end_, and so reports
  // an underflow.
  bool overrun(const std::uint8_t* stop) {
    return fail(stop == end_ ? "buffer underflow" : "delimited length exceeded");
  }

  // At most ten bytes, and a tenth byte above 1 does not fit 64 bits.
  bool varint(std::uint64_t& v, const std::uint8_t* stop) {
    if (p_ < stop && *p_ < 0x80) {  // keys and small values: one byte
      v = *p_++;
      return true;
    }
    v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ >= stop) return fail("invalid varint");
      std::uint8_t b = *p_++;
      // Nine bytes carry 63 bits, which leaves room for one more. A tenth byte with its
      // continuation bit set is above 1 too, so it is refused here as well.
      if (i == 9 && b > 1) return fail("invalid varint");
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return fail("invalid varint");
  }

  bool length(std::uint64_t& len, const std::uint8_t* stop) {
    if (!varint(len, stop)) return false;
    // Compares with the bytes left instead of adding len to p_, which could overflow the pointer.
    // Callers rely on this when they form p_ + len.
    if (len > static_cast<std::uint64_t>(stop - p_)) return overrun(stop);
    return true;
  }

  bool fixed(std::size_t n, const std::uint8_t* stop) {
    if (static_cast<std::size_t>(stop - p_) < n) return overrun(stop);
    p_ += n;
    return true;
  }

  bool scalar(std::uint32_t wt, const std::uint8_t* stop) {
    std::uint64_t v;
    switch (wt) {
      case VARINT:
        return varint(v, stop);
      case I64:
        return fixed(8, stop);
      case I32:
        return fixed(4, stop);
      default:
        return true;
    }
  }

  // Takes the declared wire type, or a length-delimited run of a packable field; anything else is
  // an error, where the runtime would file it as unknown.
  bool field(const FieldInfo& fi, std::uint32_t wt, const std::uint8_t* stop, int budget) {
    if (wt == fi.wire) {
      if (wt != LEN) return scalar(wt, stop);
      std::uint64_t len;
      if (!length(len, stop)) return false;
      const std::uint8_t* value_end = p_ + len;
      if (fi.sub) {
        // The top message has 100, so a chain of 100 embedded messages passes and the next one is
        // refused.
        if (budget <= 0) return fail("recursion limit reached");
        return message(*fi.sub, value_end, budget - 1);
      }
      if (fi.is_string && check_utf8_ &&
          !base::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p_), len))) {
        return fail("invalid string value: data is not UTF-8 encoded");
      }
      p_ = value_end;
      return true;
    }
    if (fi.packable && wt == LEN) {
      std::uint64_t len;
      if (!length(len, stop)) return false;
      const std::uint8_t* value_end = p_ + len;
      while (p_ < value_end) {
        // Bounded by the run's own end, so an element cannot straddle it: a fixed32 run of 6 bytes
        // yields one element and then fails on the 2 bytes left.
        if (!scalar(fi.wire, value_end)) return false;
      }
      return true;
    }
    return fail("invalid wire type: " + std::string(wire_type_name(wt)) + " (expected " +
                std::string(wire_type_name(fi.wire)) + ")");
  }

  bool skip(std::uint32_t wt, std::uint32_t number, const std::uint8_t* stop, int budget) {
    // Tested before the switch, so it applies to plain values too: with 100 at the top, an
    // undeclared varint inside the hundredth nested group is refused.
    if (budget <= 0) return fail("recursion limit reached");
    switch (wt) {
      case VARINT:
      case I64:
      case I32:
        return scalar(wt, stop);
      case LEN: {
        std::uint64_t len;
        if (!length(len, stop)) return false;
        p_ += len;
        return true;
      }
      case SGROUP:
        for (;;) {
          // Unlike a message, a group ends only at its end tag, so running out of bytes here is an
          // error.
          if (p_ >= stop) return overrun(stop);
          std::uint64_t key;
          if (!varint(key, stop)) return false;
          if (key > 0xFFFFFFFFull) return fail("invalid key value: " + std::to_string(key));
          auto inner_wt = static_cast<std::uint32_t>(key & 7);
          if (inner_wt > 5) return fail("invalid wire type value: " + std::to_string(inner_wt));
          auto inner = static_cast<std::uint32_t>(key >> 3);
          if (inner == 0) return fail("invalid tag value: 0");
          if (inner_wt == EGROUP) {
            if (inner != number) return fail("unexpected end group tag");
            return true;
          }
          if (!skip(inner_wt, inner, stop, budget - 1)) return false;
        }
      // Only a stray end-group tag arrives here, because the loop above consumes the one that
      // closes its group.
      default:
        return fail("unexpected end group tag");
    }
  }

  const std::uint8_t* p_;
  // Used only to choose the wording in overrun(); the limit that counts is the stop passed to each
  // call.
  const std::uint8_t* end_;
  bool check_utf8_;
  bool saw_unknown_ = false;
  std::optional<ProtobufDecodeError> err_;
};

constexpr int RECURSION_BUDGET = 100;

void quiet_runtime_log(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  // The runtime reports bad UTF-8 on its own; the decode error already says it, so keep it quiet.
  if (level >= google::protobuf::LOGLEVEL_FATAL) return;
  BASE_DEBUG("yeb_proto", "protobuf runtime", base::log::f("message", message));
}

struct WalkResult {
  bool ok;
  bool saw_unknown;
  std::optional<ProtobufDecodeError> error;
};

WalkResult walk(const MsgTable& t, std::span<const std::uint8_t> bytes, bool check_utf8) {
  Walker w(bytes.data(), bytes.data() + bytes.size(), check_utf8);
  bool ok = w.message(t, bytes.data() + bytes.size(), RECURSION_BUDGET);
  return {ok, w.saw_unknown(), std::move(w.error())};
}

}  // namespace

base::Result<void, ProtobufDecodeError> decode_protobuf_into(std::span<const std::uint8_t> bytes,
                                                             google::protobuf::Message& out) {
  // The log handler is process-wide, so installing it once is enough, and it also receives reports
  // from other protobuf users in the process.
  static std::once_flag log_once;
  std::call_once(log_once, [] { google::protobuf::SetLogHandler(&quiet_runtime_log); });

  out.Clear();
  const Descriptor* d = out.GetDescriptor();
  const TableMap& tables = schema_tables();
  // Must outlive t, which may point into it.
  TableMap own;
  const MsgTable* t;
  if (auto it = tables.find(d); it != tables.end()) {
    t = it->second.get();
  } else {
    t = build_table(d, own);
  }

  // The runtime files a declared field with a foreign wire type away as unknown instead of failing,
  // so the bytes are checked first; this walk also finds the failing field for the error.
  WalkResult w = walk(*t, bytes, false);
  if (!w.ok) return base::err(std::move(*w.error));
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return base::err(ProtobufDecodeError("message too large"));
  if (!out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    out.Clear();
    // The first walk leaves UTF-8 to the parser, so good input is not checked twice. Only after a
    // failed parse are the strings checked here, to name the field at fault.
    WalkResult again = walk(*t, bytes, true);
    if (!again.ok) return base::err(std::move(*again.error));
    // Reached when the parser refuses bytes in which the walk finds nothing wrong, as with a
    // missing proto2 required field.
    return base::err(ProtobufDecodeError("invalid message"));
  }
  // The flag is also set by undeclared fields in embedded messages, and the discard goes through
  // those too. Without any, the extra pass over the message is saved.
  if (w.saw_unknown) out.DiscardUnknownFields();
  return {};
}

}  // namespace yeb_proto
