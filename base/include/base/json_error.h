#pragma once
// Where a JSON reader stopped, as the errors users see put it: "<message> at line L column C".
// Text work only, so base stays free of any JSON library; callers hand in what their reader said.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::json_error {

struct Position {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // bytes since the start of the line; 0 before its first byte
  friend bool operator==(const Position&, const Position&) = default;
};

// The position of byte `offset` of `text` (an offset past the end counts as the end).
Position position_of(std::string_view text, std::size_t offset);

// "<message> at line L column C".
std::string with_position(std::string_view message, Position at);

// A reader's exception text taken apart. Readers write it as
// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...; last read: 'x'":
// the bracketed id and the "parse error at ...: " lead are dropped and the position kept.
struct ReaderMessage {
  std::string message;
  std::optional<Position> position;
};
enum class LastRead {
  Keep,
  // The text the reader last read may be a secret or private value: leave it out of the message.
  Drop,
};
ReaderMessage split_reader_message(std::string_view what, LastRead last_read = LastRead::Drop);

}  // namespace base::json_error
