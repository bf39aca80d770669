#include "base/json_error.h"

#include "base/ascii.h"

namespace base::json_error {

namespace {

// Reads the decimal number at the start of `s` and moves past it; none when there is no digit.
std::optional<std::size_t> take_number(std::string_view& s) {
  std::size_t n = 0, i = 0;
  for (; i < s.size() && ascii::is_digit(s[i]); ++i) n = n * 10 + static_cast<std::size_t>(s[i] - '0');
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return n;
}

}  // namespace

Position position_of(std::string_view text, std::size_t offset) {
  Position p{1, 0};
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::string with_position(std::string_view message, Position at) {
  return std::string(message) + " at line " + std::to_string(at.line) + " column " +
         std::to_string(at.column);
}

ReaderMessage split_reader_message(std::string_view what, LastRead last_read) {
  if (last_read == LastRead::Drop) {
    if (auto quoted = what.find("; last read: "); quoted != std::string_view::npos)
      what = what.substr(0, quoted);
  }
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  ReaderMessage out;
  if (auto at = what.find("at line "); at != std::string_view::npos) {
    std::string_view rest = what.substr(at + 8);
    if (auto line = take_number(rest)) {
      Position p{*line, 0};
      if (rest.starts_with(", column ")) {
        rest.remove_prefix(9);
        if (auto column = take_number(rest)) p.column = *column;
      }
      if (rest.starts_with(": ")) rest.remove_prefix(2);
      out.message = std::string(rest);
      out.position = p;
      return out;
    }
  }
  // No position: the kind of error ("type_error" and the like) leads, then the text.
  if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  out.message = std::string(what);
  return out;
}

}  // namespace base::json_error
