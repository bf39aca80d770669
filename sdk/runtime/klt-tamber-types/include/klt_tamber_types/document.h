#pragma once
// The runtime's generic document value: an object, array, number, string, boolean or null.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "klt_tamber_types/number.h"

namespace klt_tamber_types::document {

class Document {
 public:
  using Object = std::map<std::string, Document>;
  using Array = std::vector<Document>;
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };

  Document() : v_(Null{}) {}
  Document(Object o) : v_(std::move(o)) {}         // NOLINT: a value of the document
  Document(Array a) : v_(std::move(a)) {}          // NOLINT
  Document(Number n) : v_(n) {}                    // NOLINT
  Document(std::string s) : v_(std::move(s)) {}    // NOLINT
  Document(const char* s) : v_(std::string(s)) {}  // NOLINT
  Document(bool b) : v_(b) {}                      // NOLINT

  const Object* as_object() const { return std::get_if<Object>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  bool is_null() const { return std::holds_alternative<Null>(v_); }

  friend bool operator==(const Document& a, const Document& b) { return a.v_ == b.v_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  std::variant<Object, Array, Number, std::string, bool, Null> v_;
};

}  // namespace klt_tamber_types::document

namespace klt_tamber_types {
using document::Document;
}
