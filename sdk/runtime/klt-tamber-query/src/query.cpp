#include "klt_tamber_query/query.h"

#include "base/percent.h"
#include "klt_tamber_types/primitive.h"

namespace klt_tamber_query {

std::string fmt_string(std::string_view s) { return base::percent::encode(s, base::percent::UNRESERVED); }

QueryWriter::QueryWriter(std::string& out, std::string_view action, std::string_view version) : out_(&out) {
  *out_ += "Action=";
  *out_ += fmt_string(action);
  *out_ += "&Version=";
  *out_ += fmt_string(version);
}

QueryValueWriter QueryWriter::field(std::string_view name) {
  return QueryValueWriter(*out_, std::string(name));
}

void QueryValueWriter::string(std::string_view value) {
  *out_ += '&';
  *out_ += prefix_;
  *out_ += '=';
  *out_ += fmt_string(value);
}

void QueryValueWriter::number(const klt_tamber_types::Number& n) {
  using klt_tamber_types::Number;
  using klt_tamber_types::primitive::Encoder;
  switch (n.kind()) {
    case Number::Kind::PosInt:
      string(Encoder(n.as_pos_int()).encode());
      return;
    case Number::Kind::NegInt:
      string(Encoder(n.as_neg_int()).encode());
      return;
    case Number::Kind::Float:
      break;
  }
  Encoder e(n.as_float());
  string(e.encode());
}

QueryValueWriter QueryValueWriter::member(std::string_view name) const {
  std::string prefix = prefix_;
  prefix += '.';
  prefix += name;
  return QueryValueWriter(*out_, std::move(prefix));
}

QueryListWriter QueryValueWriter::list(bool flat, std::optional<std::string_view> member_override) const {
  return QueryListWriter(*out_, prefix_, flat, member_override);
}

QueryValueWriter QueryListWriter::entry() {
  std::string name = prefix_;
  if (flat_) {
    name += '.';
  } else if (member_override_) {
    name += '.';
    name += *member_override_;
    name += '.';
  } else {
    name += ".member.";
  }
  name += std::to_string(next_index_++);
  return QueryValueWriter(*out_, std::move(name));
}

void QueryListWriter::finish() {
  if (next_index_ == 1) {
    *out_ += '&';
    *out_ += prefix_;
    *out_ += '=';
  }
}

}  // namespace klt_tamber_query
