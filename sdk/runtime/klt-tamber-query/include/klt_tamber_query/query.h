#pragma once
// The form-encoded body of the query protocol: "Action=…&Version=…", then one "&name=value" pair
// per member, with dotted names for nested structures and numbered names for list members.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klt_tamber_types/number.h"

namespace klt_tamber_query {

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~" (space is %20).
std::string fmt_string(std::string_view s);

class QueryValueWriter;
class QueryListWriter;

class QueryWriter {
 public:
  QueryWriter(std::string& out, std::string_view action, std::string_view version);
  // Field names are fixed identifiers of the service model and are written as they are.
  QueryValueWriter field(std::string_view name);

 private:
  std::string* out_;
};

class QueryValueWriter {
 public:
  QueryValueWriter(std::string& out, std::string prefix) : out_(&out), prefix_(std::move(prefix)) {}
  void string(std::string_view value);
  void number(const klt_tamber_types::Number& n);
  QueryValueWriter member(std::string_view name) const;
  QueryListWriter list(bool flat, std::optional<std::string_view> member_override = std::nullopt) const;

 private:
  std::string* out_;
  std::string prefix_;
};

class QueryListWriter {
 public:
  QueryListWriter(std::string& out, std::string prefix, bool flat,
                  std::optional<std::string_view> member_override)
      : out_(&out), prefix_(std::move(prefix)), flat_(flat), member_override_(member_override) {}
  QueryValueWriter entry();
  // Writes the empty-list marker "&name=" when no member was written.
  void finish();

 private:
  std::string* out_;
  std::string prefix_;
  bool flat_;
  std::optional<std::string_view> member_override_;
  uint64_t next_index_ = 1;
};

}  // namespace klt_tamber_query
