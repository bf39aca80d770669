#pragma once
// The one error type of the settings and state store. Wrapping variants show the wrapped error's own
// text and pass on its cause, so a lower layer's failure reaches users unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "base/variant_error.h"
#include "yeb_util/error.h"

namespace yeb_settings::error {

// An operating-system I/O failure: the errno (0 when the failure is not from the OS) and its text.
class IoFailure : public base::Error {
 public:
  IoFailure(int os_error, std::string text) : os_error_(os_error), text_(std::move(text)) {}
  // From errno, with a short note of what was being done ("open /x/cli.json").
  static IoFailure from_errno(int err, std::string_view what);

  int os_error() const { return os_error_; }
  std::string display() const override { return text_; }
  void debug_fmt(base::Formatter& f) const override;

 private:
  int os_error_;
  std::string text_;
};

// A failure of the JSON reader or writer. `line` 0 means no position is known.
class JsonFailure : public base::Error {
 public:
  explicit JsonFailure(std::string message, std::size_t line = 0, std::size_t column = 0,
                       base::BoxError cause = {})
      : message_(std::move(message)), line_(line), column_(column), cause_(std::move(cause)) {}

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  // An I/O failure seen by the reader reports that failure's own cause.
  const base::Error* source() const override { return cause_ ? cause_->source() : nullptr; }

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  base::BoxError cause_;
};

// A failure of the SQLite layer.
class SqliteFailure : public base::Error {
 public:
  enum class Kind {
    Engine,               // result codes and SQLite's message, if it gave one
    Prepare,              // message, statement text and byte offset
    WrongParameterCount,  // given / needed
    NotReadOnly,
    MultipleStatements,
    Conversion,  // a column value that cannot be turned into what was asked for
    Usage,       // other misuse of the layer (a text of its own)
  };

  static SqliteFailure engine(int primary, int extended, std::optional<std::string> message);
  static SqliteFailure prepare(std::string message, std::string sql, int offset);
  static SqliteFailure wrong_parameter_count(std::size_t given, std::size_t needed);
  static SqliteFailure not_read_only();
  static SqliteFailure multiple_statements();
  static SqliteFailure conversion(int column, std::string text, base::BoxError cause = {});
  static SqliteFailure usage(std::string text);

  Kind kind() const { return kind_; }
  int primary_code() const { return primary_; }
  int extended_code() const { return extended_; }
  const std::optional<std::string>& message() const { return message_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return cause_.get(); }

 private:
  SqliteFailure() = default;
  Kind kind_ = Kind::Usage;
  int primary_ = 0;
  int extended_ = 0;
  std::optional<std::string> message_;
  std::string sql_;
  int offset_ = -1;
  std::size_t given_ = 0;
  std::size_t needed_ = 0;
  base::BoxError cause_;
};

// No pooled connection in time; carries the last connection error the pool recorded.
struct PoolTimeout {
  std::optional<std::string> last_error;
  std::string display() const;
  void debug_fmt(base::Formatter& f) const;
};

// The remembered failure of opening the process-wide database.
struct DbOpenError {
  std::string text;
  std::string display() const { return "Failed to open database: " + text; }
  void debug_fmt(base::Formatter& f) const;
  bool operator==(const DbOpenError&) const = default;
};

inline constexpr std::string_view POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

struct ErrorCases {
  struct IoError {
    IoFailure io;
  };
  struct JsonError {
    JsonFailure json;
  };
  // Holds the utility library's error (a yeb_util::Error) unchanged.
  struct YebUtilError {
    base::BoxError inner;
  };
  struct SettingsNotObject {};
  // Holds the directory lookup's error (a yeb_util::directories::DirectoryError) unchanged.
  struct DirectoryError {
    base::BoxError inner;
  };
  struct MemoryBackendNotUsed {};
  struct SqliteError {
    SqliteFailure sqlite;
  };
  struct PoolError {
    PoolTimeout pool;
  };
  struct DbOpenError {
    error::DbOpenError open;
  };
  struct PoisonError {
    std::string text;
  };
  using Variant = std::variant<IoError, JsonError, YebUtilError, SettingsNotObject, DirectoryError,
                               MemoryBackendNotUsed, SqliteError, PoolError, DbOpenError, PoisonError>;
};

class Error : public base::VariantError<ErrorCases> {
 public:
  using VariantError::VariantError;
  Error(IoFailure e) : VariantError(IoError{std::move(e)}) {}
  Error(JsonFailure e) : VariantError(JsonError{std::move(e)}) {}
  Error(SqliteFailure e) : VariantError(SqliteError{std::move(e)}) {}
  Error(PoolTimeout e) : VariantError(PoolError{std::move(e)}) {}
  Error(error::DbOpenError e) : VariantError(DbOpenError{std::move(e)}) {}
  Error(yeb_util::directories::DirectoryError e)
      : VariantError(DirectoryError{base::BoxError(std::move(e))}) {}
  Error(yeb_util::Error e) : VariantError(YebUtilError{base::BoxError(std::move(e))}) {}

  // A directory lookup's failure, kept as is.
  static Error directory(base::BoxError inner) { return Error(DirectoryError{std::move(inner)}); }
  static Error yeb_util(base::BoxError inner) { return Error(YebUtilError{std::move(inner)}); }
  // A lock whose previous holder ended abnormally. Standard mutexes never report this; kept so
  // callers can match the variant.
  static Error poisoned() { return Error(PoisonError{std::string(POISONED_LOCK_TEXT)}); }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

template <class T>
using Result = base::Result<T, Error>;

}  // namespace yeb_settings::error
