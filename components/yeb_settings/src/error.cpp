/*
 * Gives each failure of the settings files and the state database two texts: a plain message
 * through display and a structured form through debug_fmt. SqliteFailure is built by factory
 * functions that set a kind tag and only the fields that kind needs; display and debug_fmt switch
 * on the tag to know which fields to read. Error holds one failure in a variant, and its display,
 * debug_fmt and source visit that variant and mostly pass the question on to the wrapped value.
 */
#include "yeb_settings/error.h"

#include <sqlite3.h>

#include <cstring>

namespace yeb_settings::error {

// Joins the system's text with the number, then puts what in front: on Linux, err 2 with what
// "open" gives "open: No such file or directory (os error 2)". An empty what leaves out the prefix
// and its colon. The result of strerror is copied into a string at once, because a later call may
// overwrite its buffer.
IoFailure IoFailure::from_errno(int err, std::string_view what) {
  std::string text = std::strerror(err);
  text += " (os error ";
  text += std::to_string(err);
  text += ")";
  if (!what.empty()) {
    text = std::string(what) + ": " + text;
  }
  return IoFailure(err, std::move(text));
}

// The message field is the finished text, so it repeats the code and carries the prefix given to
// from_errno.
void IoFailure::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Os").field("code", os_error_).field("message", text_).finish();
}

std::string JsonFailure::display() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// Unlike display, this prints line and column even when they are zero.
void JsonFailure::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Error").field("message", message_).field("line", line_).field("column", column_).finish();
}

// The message may be absent; display then falls back to SQLite's own text for the extended code.
SqliteFailure SqliteFailure::engine(int primary, int extended, std::optional<std::string> message) {
  SqliteFailure e;
  e.kind_ = Kind::Engine;
  e.primary_ = primary;
  e.extended_ = extended;
  e.message_ = std::move(message);
  return e;
}

// Keeps the whole statement text beside the offset, since the offset means nothing without it.
SqliteFailure SqliteFailure::prepare(std::string message, std::string sql, int offset) {
  SqliteFailure e;
  e.kind_ = Kind::Prepare;
  e.message_ = std::move(message);
  e.sql_ = std::move(sql);
  e.offset_ = offset;
  return e;
}

// Both counts have the same type, so swapped arguments would compile and only show up as a wrong
// message.
SqliteFailure SqliteFailure::wrong_parameter_count(std::size_t given, std::size_t needed) {
  SqliteFailure e;
  e.kind_ = Kind::WrongParameterCount;
  e.given_ = given;
  e.needed_ = needed;
  return e;
}

SqliteFailure SqliteFailure::not_read_only() {
  SqliteFailure e;
  e.kind_ = Kind::NotReadOnly;
  return e;
}

SqliteFailure SqliteFailure::multiple_statements() {
  SqliteFailure e;
  e.kind_ = Kind::MultipleStatements;
  return e;
}

// The column index is stored in offset_, the field that holds the position in the SQL text for
// Kind::Prepare. Code reading offset_ must therefore look at kind_ first.
SqliteFailure SqliteFailure::conversion(int column, std::string text, base::BoxError cause) {
  SqliteFailure e;
  e.kind_ = Kind::Conversion;
  e.offset_ = column;
  e.message_ = std::move(text);
  e.cause_ = std::move(cause);
  return e;
}

// For refusals worded by the caller: display returns the text unchanged, with nothing added.
SqliteFailure SqliteFailure::usage(std::string text) {
  SqliteFailure e;
  e.kind_ = Kind::Usage;
  e.message_ = std::move(text);
  return e;
}

std::string SqliteFailure::display() const {
  switch (kind_) {
    case Kind::Engine:
      // A message that is present is returned alone, even if empty, so the codes are then visible
      // only in the debug form. Without one, code 5 reads "Error code 5: database is locked".
      if (message_) return *message_;
      return "Error code " + std::to_string(extended_) + ": " + sqlite3_errstr(extended_);
    case Kind::Prepare:
      return message_.value_or("") + " in " + sql_ + " at offset " + std::to_string(offset_);
    case Kind::WrongParameterCount:
      return "Wrong number of parameters passed to query. Got " + std::to_string(given_) + ", needed " +
             std::to_string(needed_);
    case Kind::NotReadOnly:
      return "Query is not read-only";
    case Kind::MultipleStatements:
      return "Multiple statements provided";
    case Kind::Conversion: {
      std::string text =
          "Conversion error from type at index: " + std::to_string(offset_) + ", " + message_.value_or("");
      // The cause is optional and goes last, after the text given to conversion.
      if (cause_) text += ": " + cause_.display();
      return text;
    }
    case Kind::Usage:
      return message_.value_or("");
  }
  // Reached only if kind_ holds none of the listed values. The switch has no default label, so a
  // compiler can warn when a new Kind is not handled.
  return {};
}

// The printed names are fixed strings that differ from the enumerators in places, such as
// SqlInputError for Kind::Prepare. Renaming a Kind leaves this output as it is.
void SqliteFailure::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::Engine:
      // The message is passed on as an optional, so an absent one stays distinguishable from an
      // empty one. The other kinds flatten an absent message to an empty string.
      f.debug_tuple("SqliteFailure")
          .field(base::DebugWith{[&](base::Formatter& g) {
            g.debug_struct("Error").field("code", primary_).field("extended_code", extended_).finish();
          }})
          .field(message_)
          .finish();
      return;
    case Kind::Prepare:
      f.debug_struct("SqlInputError")
          .field("msg", message_.value_or(""))
          .field("sql", sql_)
          .field("offset", offset_)
          .finish();
      return;
    case Kind::WrongParameterCount:
      f.debug_tuple("InvalidParameterCount").field(given_).field(needed_).finish();
      return;
    case Kind::NotReadOnly:
      f.write("NotReadOnly");
      return;
    case Kind::MultipleStatements:
      f.write("MultipleStatement");
      return;
    // The cause is left out here; only display shows it.
    case Kind::Conversion:
      f.debug_tuple("FromSqlConversionFailure").field(offset_).field(message_.value_or("")).finish();
      return;
    case Kind::Usage:
      f.debug_tuple("Usage").field(message_.value_or("")).finish();
      return;
  }
}

// last_error is added only when one was recorded, so a plain timeout ends without a colon.
std::string PoolTimeout::display() const {
  std::string text = "timed out waiting for connection";
  if (last_error) text += ": " + *last_error;
  return text;
}

void PoolTimeout::debug_fmt(base::Formatter& f) const { f.debug_tuple("Error").field(last_error).finish(); }

void DbOpenError::debug_fmt(base::Formatter& f) const { f.debug_tuple("DbOpenError").field(text).finish(); }

std::string Error::display() const {
  // std::visit needs the same return type from each alternative, while some branches return
  // literals and others strings; the explicit std::string makes them agree.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IoError>) {
          return v.io.display();
        } else if constexpr (std::is_same_v<T, JsonError>) {
          return v.json.display();
        } else if constexpr (std::is_same_v<T, YebUtilError> || std::is_same_v<T, DirectoryError>) {
          return v.inner.display();
        } else if constexpr (std::is_same_v<T, SettingsNotObject>) {
          return "settings file is not a json object";
        } else if constexpr (std::is_same_v<T, MemoryBackendNotUsed>) {
          return "memory backend is not used";
        } else if constexpr (std::is_same_v<T, SqliteError>) {
          return v.sqlite.display();
        } else if constexpr (std::is_same_v<T, PoolError>) {
          return v.pool.display();
        } else if constexpr (std::is_same_v<T, DbOpenError>) {
          return v.open.display();
        } else {
          // Catches whatever alternative is not named above and relies on its text member. A new
          // alternative without that member fails to compile here, but one that has it would slip
          // through unnoticed.
          return v.text;
        }
      },
      variant());
}

// Wraps the inner debug form in the alternative's name, so the output shows both the category and
// the detail.
void Error::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IoError>) {
          f.debug_tuple("IoError").field(v.io).finish();
        } else if constexpr (std::is_same_v<T, JsonError>) {
          f.debug_tuple("JsonError").field(v.json).finish();
        } else if constexpr (std::is_same_v<T, YebUtilError>) {
          f.debug_tuple("YebUtilError").field(v.inner).finish();
        } else if constexpr (std::is_same_v<T, DirectoryError>) {
          f.debug_tuple("DirectoryError").field(v.inner).finish();
        } else if constexpr (std::is_same_v<T, SettingsNotObject>) {
          f.write("SettingsNotObject");
        } else if constexpr (std::is_same_v<T, MemoryBackendNotUsed>) {
          f.write("MemoryBackendNotUsed");
        } else if constexpr (std::is_same_v<T, SqliteError>) {
          f.debug_tuple("SqliteError").field(v.sqlite).finish();
        } else if constexpr (std::is_same_v<T, PoolError>) {
          f.debug_tuple("PoolError").field(v.pool).finish();
        } else if constexpr (std::is_same_v<T, DbOpenError>) {
          f.debug_tuple("DbOpenError").field(v.open).finish();
        } else {
          // The fallback prints a fixed name, so a new alternative with a text member would appear
          // as PoisonError until it gets its own branch.
          f.debug_tuple("PoisonError").field(v.text).finish();
        }
      },
      variant());
}

// Returns the source of the wrapped failure, not the wrapped failure itself. display already gives
// that failure's text, so a caller printing the chain would otherwise show it twice.
const base::Error* Error::source() const {
  return std::visit(
      [](const auto& v) -> const base::Error* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IoError>) {
          return v.io.source();
        } else if constexpr (std::is_same_v<T, JsonError>) {
          return v.json.source();
        } else if constexpr (std::is_same_v<T, YebUtilError> || std::is_same_v<T, DirectoryError>) {
          return v.inner.source();
        } else if constexpr (std::is_same_v<T, SqliteError>) {
          return v.sqlite.source();
        } else {
          // The remaining alternatives, pool timeouts and failed opens among them, end the chain.
          return nullptr;
        }
      },
      variant());
}

}  // namespace yeb_settings::error
