/*
 * Appends compact JSON to one caller-owned string, which every writer here reaches through a
 * pointer, so it must outlive them all. Object and array writers put down their opening bracket on
 * construction and their closing one only in finish(). A nested container has to be finished
 * before its parent writes again, or their text interleaves.
 */
#include "klt_tamber_json/serialize.h"

#include <charconv>
#include <cmath>

#include "klt_tamber_json/escape.h"
#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/primitive.h"

namespace klt_tamber_json::serialize {

using klt_tamber_types::Number;

void JsonValueWriter::string(std::string_view s) {
  *out_ += '"';
  *out_ += escape::escape_string(s).view();
  *out_ += '"';
}

// Adds the quotes but no escaping, so s must hold no quote, backslash or control character.
void JsonValueWriter::string_unchecked(std::string_view s) {
  *out_ += '"';
  *out_ += s;
  *out_ += '"';
}

void JsonValueWriter::number(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::PosInt:
      *out_ += klt_tamber_types::primitive::Encoder(n.as_pos_int()).encode();
      return;
    case Number::Kind::NegInt:
      *out_ += klt_tamber_types::primitive::Encoder(n.as_neg_int()).encode();
      return;
    case Number::Kind::Float:
      break;
  }
  klt_tamber_types::primitive::Encoder e(n.as_float());
  if (std::isfinite(n.as_float())) {
    *out_ += e.encode();
  } else {
    // JSON has no literal for NaN or the infinities, so they go out as strings such as "NaN".
    string_unchecked(e.encode());
  }
}

void JsonValueWriter::boolean(bool v) { *out_ += v ? "true" : "false"; }

void JsonValueWriter::date_time(const klt_tamber_types::DateTime& t) {
  *out_ += klt_tamber_types::date_time::format::epoch_seconds::format(t);
}

void JsonValueWriter::null() { *out_ += "null"; }

JsonObjectWriter JsonValueWriter::start_object() { return JsonObjectWriter(*out_); }
JsonArrayWriter JsonValueWriter::start_array() { return JsonArrayWriter(*out_); }

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(&out) { *out_ += '{'; }

JsonValueWriter JsonObjectWriter::key(std::string_view name) {
  // The comma precedes each member but the first, so finish() never has a trailing one to remove.
  if (started_) *out_ += ',';
  started_ = true;
  *out_ += '"';
  *out_ += escape::escape_string(name).view();
  *out_ += "\":";
  return JsonValueWriter(*out_);
}

void JsonObjectWriter::finish() { *out_ += '}'; }

JsonArrayWriter::JsonArrayWriter(std::string& out) : out_(&out) { *out_ += '['; }

JsonValueWriter JsonArrayWriter::value() {
  if (started_) *out_ += ',';
  started_ = true;
  return JsonValueWriter(*out_);
}

void JsonArrayWriter::finish() { *out_ += ']'; }

}  // namespace klt_tamber_json::serialize
