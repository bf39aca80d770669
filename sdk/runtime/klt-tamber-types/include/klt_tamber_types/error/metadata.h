#pragma once
// The code, message and further named values of one error a service returned.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/debug.h"
#include "base/error.h"

namespace klt_tamber_types::error::metadata {

class Builder;

class ErrorMetadata : public base::Error {
 public:
  // Keys of extras are fixed texts of the code that adds them; they must outlive the value.
  using Extras = std::unordered_map<std::string_view, std::string>;

  static Builder builder();

  std::optional<std::string_view> code() const;
  std::optional<std::string_view> message() const;
  std::optional<std::string_view> extra(std::string_view key) const;
  const std::optional<Extras>& extras() const { return extras_; }

  // `Error { code: "..", message: "..", key: ".." }`, or the bare word `Error`.
  std::string display() const override;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const override;

 private:
  friend class Builder;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<Extras> extras_;
};

class Builder {
 public:
  Builder& code(std::string code);
  Builder& message(std::string message);
  // `key` must be a text of static lifetime.
  Builder& extra(std::string_view key, std::string value);
  ErrorMetadata build() const { return inner_; }

 private:
  ErrorMetadata inner_;
};

}  // namespace klt_tamber_types::error::metadata

namespace klt_tamber_types::error {
using metadata::ErrorMetadata;
}
