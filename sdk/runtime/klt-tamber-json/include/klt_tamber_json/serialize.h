#pragma once
// Compact JSON writers appending to one output text: no white space, members in the order written,
// no duplicate check. Finish each nested writer before going on with the outer one.

#include <string>
#include <string_view>

#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/number.h"

namespace klt_tamber_json::serialize {

class JsonObjectWriter;
class JsonArrayWriter;

// Writes exactly one value at the current position.
class JsonValueWriter {
 public:
  explicit JsonValueWriter(std::string& out) : out_(&out) {}
  void string(std::string_view s);
  // Only for texts that need no escaping; the text is not checked.
  void string_unchecked(std::string_view s);
  void number(const klt_tamber_types::Number& n);
  void boolean(bool v);
  // Epoch seconds written bare as a JSON number.
  void date_time(const klt_tamber_types::DateTime& t);
  void null();
  JsonObjectWriter start_object();
  JsonArrayWriter start_array();

 private:
  std::string* out_;
};

class JsonObjectWriter {
 public:
  // Writes `{`.
  explicit JsonObjectWriter(std::string& out);
  JsonValueWriter key(std::string_view name);
  void finish();

 private:
  std::string* out_;
  bool started_ = false;
};

class JsonArrayWriter {
 public:
  // Writes `[`.
  explicit JsonArrayWriter(std::string& out);
  JsonValueWriter value();
  void finish();

 private:
  std::string* out_;
  bool started_ = false;
};

}  // namespace klt_tamber_json::serialize
