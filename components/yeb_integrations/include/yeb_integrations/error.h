/*
 * Gathers failures from I/O, folder lookup, JSON, property lists, patterns and input methods into
 * one Error, a variant of small case structs. Wrapped errors convert to it implicitly, so a
 * function returning Result can pass them on directly. with_path and with_context adapt results on
 * the way up, adding the path or a sentence about what was being done. Callers tell cases apart
 * with is<T>() or get<T>() and take texts from display() or verbose_message().
 */
#pragma once
// The integrations' error type with its display texts, causes and user-facing remedies, and the
// input-method error it can wrap.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"
#include "yeb_util/error.h"

namespace yeb_integrations {

using Path = std::filesystem::path;
using base::IoError;
using yeb_util::directories::DirectoryError;

// A pattern that did not compile.
class RegexError : public base::Error {
 public:
  explicit RegexError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string message_;
};

// A path that does not start with the expected folder.
class StripPrefixError : public base::Error {
 public:
  std::string display() const override { return "prefix not found"; }
  void debug_fmt(base::Formatter& f) const override { f.write("StripPrefixError(())"); }
};

// A property-list failure, possibly wrapping an I/O error.
class PListError : public base::Error {
 public:
  explicit PListError(std::string message) : message_(std::move(message)) {}
  // The text is taken from `io` before `io` is moved, because members are initialised in the order
  // of their declaration. Declaring io_ above message_ would read the text from a moved-from
  // error.
  explicit PListError(IoError io) : message_(io.display()), io_(std::move(io)) {}
  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override;
  // Points into this object, so it is valid only as long as the error itself; null when no I/O
  // error is wrapped.
  const base::Error* source() const override { return io_ ? &*io_ : nullptr; }

 private:
  std::string message_;
  std::optional<IoError> io_;
};

// Kept in a base struct so that the variant can name the cases and InputMethodError inherits them
// as nested names. NotInstalled here is a different type from the one in ErrorCases.
struct InputMethodErrorCases {
  struct CouldNotListInputSources {};
  struct NoInputSourcesForBundleIdentifier {
    std::string identifier;
  };
  struct InvalidDestination {};
  struct InvalidBundlePath {};
  struct InvalidBundle {
    std::string inner;
  };
  struct OSStatusError {
    int32_t code;
  };
  struct NotEnabled {};
  struct NotSelected {};
  struct NotRunning {};
  struct UnknownError {};
  struct NotInstalled {};
  using Variant = std::variant<CouldNotListInputSources, NoInputSourcesForBundleIdentifier,
                               InvalidDestination, InvalidBundlePath, InvalidBundle, OSStatusError,
                               NotEnabled, NotSelected, NotRunning, UnknownError, NotInstalled>;
};

class InputMethodError : public base::Error, public InputMethodErrorCases {
 public:
  // Takes a case struct directly; the constraint turns away types the variant can't be built from.
  template <class V>
  requires std::is_constructible_v<Variant, V> InputMethodError(V&& v) : v_(std::forward<V>(v)) {}
  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Variant v_;
};

struct VerboseMessage {
  std::string headline;
  std::optional<std::string> details;
  // The headline and "\n"; with details, then "\n", the details and "\n\n".
  std::string display() const;
};

// Declared early because the Context case refers to Error before it is defined. A shared_ptr may
// point to an incomplete type, whereas an Error held by value would contain itself.
class Error;

struct ErrorCases {
  struct LegacyInstallation {
    std::string text;
  };
  struct ImproperInstallation {
    std::string text;
  };
  struct NotInstalled {
    std::string text;
  };
  struct FileDoesNotExist {
    Path path;
  };
  struct Io {
    IoError error;
  };
  struct Dir {
    DirectoryError error;
  };
  struct Regex {
    RegexError error;
  };
  struct StripPrefix {
    StripPrefixError error;
  };
  struct Custom {
    std::string text;
  };
  struct InputMethod {
    InputMethodError error;
  };
  struct ApplicationNotInstalled {
    std::string text;
  };
  struct SerdeJSON {
    yeb_util::JsonError error;
  };
  struct PList {
    PListError error;
  };
  struct PermissionDenied {
    Path path;
    IoError inner;
  };
  struct Nix {
    int errno_value;
  };
  // Adds a sentence to another error, which may be a Context too, so contexts can nest. Copies
  // share the wrapped error, which is why it is const.
  struct Context {
    std::shared_ptr<const Error> error;
    std::string context;
  };
  using Variant = std::variant<LegacyInstallation, ImproperInstallation, NotInstalled, FileDoesNotExist, Io,
                               Dir, Regex, StripPrefix, Custom, InputMethod, ApplicationNotInstalled,
                               SerdeJSON, PList, PermissionDenied, Nix, Context>;
};

class Error : public base::Error, public ErrorCases {
 public:
  // Takes one of the case structs. Error itself is excluded so that copies and moves stay with the
  // copy and move constructors, which a forwarding template could otherwise outbid for a non-const
  // Error.
  template <class V>
  requires std::is_constructible_v<Variant, V> &&(!std::is_same_v<std::remove_cvref_t<V>, Error>)Error(V&& v)
      : v_(std::forward<V>(v)) {}
  // These conversions are implicit on purpose: with_context builds an Error from whichever error
  // type its result carries, so a new wrapped type needs a constructor here to work with it.
  Error(IoError e) : v_(Io{std::move(e)}) {}
  Error(DirectoryError e) : v_(Dir{std::move(e)}) {}
  Error(RegexError e) : v_(Regex{std::move(e)}) {}
  Error(StripPrefixError e) : v_(StripPrefix{e}) {}
  Error(InputMethodError e) : v_(InputMethod{std::move(e)}) {}
  Error(yeb_util::JsonError e) : v_(SerdeJSON{std::move(e)}) {}
  Error(PListError e) : v_(PList{std::move(e)}) {}

  static Error custom(std::string text) { return Error(Custom{std::move(text)}); }
  // errno must be read before any other call can change it, so the caller passes the value in.
  static Error nix(int errno_value) { return Error(Nix{errno_value}); }

  const Variant& variant() const { return v_; }
  // Null when the error is another case; otherwise a pointer into this object, not to be kept
  // beyond its life.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
  VerboseMessage verbose_message() const;

 private:
  Variant v_;
};

// The default makes Result<> the type of an operation that yields nothing but success or an Error.
template <class T = void>
using Result = base::Result<T, Error>;

// A permission failure becomes PermissionDenied naming the path; any other I/O failure becomes Io.
Error io_error_at(const Path& path, IoError e);

template <class T>
Result<T> with_path(base::Result<T, IoError> r, const Path& path) {
  // For void there is no value to move out, so success is a fresh empty result; `if constexpr`
  // keeps the other branch from being compiled for it.
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(r).value();
    }
  }
  return base::err(io_error_at(path, std::move(r).error()));
}

// The failure wrapped in Context with a text made from it (the function sees the error first).
template <class T, class E, class F>
Result<T> with_context(base::Result<T, E> r, F&& context) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(r).value();
    }
  }
  E e = std::move(r).error();
  // The text must be made before the next statement. Braced members are built left to right, so a
  // call placed there would see `e` after it had been moved into the wrapped Error.
  std::string text = context(static_cast<const E&>(e));
  return base::err(
      Error(ErrorCases::Context{std::make_shared<const Error>(Error(std::move(e))), std::move(text)}));
}

// A path's text with bytes that are not UTF-8 replaced.
std::string path_display(const Path& p);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);

}  // namespace yeb_integrations
