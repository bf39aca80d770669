#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_proto/messages.h"

namespace yeb_proto::testing {

// "08 05 1a 00" -> bytes; whitespace is ignored.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A new, empty generated message of the given full name.
inline std::unique_ptr<google::protobuf::Message> new_message(const std::string& full_name) {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (!d) ADD_FAILURE() << "no message " << full_name;
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// A message of the given type built from the runtime's text format.
inline std::unique_ptr<google::protobuf::Message> from_text(const std::string& full_name,
                                                            const std::string& text) {
  auto m = new_message(full_name);
  if (!google::protobuf::TextFormat::ParseFromString(text, m.get()))
    ADD_FAILURE() << "bad text for " << full_name;
  return m;
}

}  // namespace yeb_proto::testing
