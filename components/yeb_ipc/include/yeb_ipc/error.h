#pragma once
// Errors of the socket library. A variant that wraps another error shows that error's text as its
// own and exposes that error's cause, so a chain never repeats a text.

#include <boost/system/error_code.hpp>
#include <string>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "yeb_os_shim/io.h"
#include "yeb_proto/error.h"
#include "yeb_util/error.h"

namespace yeb_ipc {

using IoError = yeb_os_shim::IoError;
using IoErrorKind = yeb_os_shim::IoErrorKind;

class SendError : public base::Error {
 public:
  struct Encode {
    yeb_proto::YebMessageEncodeError error;
  };
  struct Io {
    IoError error;
  };
  using Variant = std::variant<Encode, Io>;

  SendError(Encode v) : v_(std::move(v)) {}
  SendError(Io v) : v_(std::move(v)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Variant v_;
};

class RecvError : public base::Error {
 public:
  struct Io {
    IoError error;
  };
  struct Parse {
    yeb_proto::YebMessageParseError error;
  };
  struct Decode {
    yeb_proto::YebMessageDecodeError error;
  };
  struct InvalidMessageType {};
  using Variant = std::variant<Io, Parse, Decode, InvalidMessageType>;

  RecvError(Io v) : v_(std::move(v)) {}
  RecvError(Parse v) : v_(std::move(v)) {}
  RecvError(Decode v) : v_(std::move(v)) {}
  RecvError(InvalidMessageType v) : v_(v) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  // The peer went away (the connection was aborted), as opposed to a failure worth reporting.
  bool is_disconnect() const;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Variant v_;
};

class ConnectError : public base::Error {
 public:
  struct Io {
    IoError error;
  };
  struct Timeout {};
  struct BadSocketPermissions {};
  using Variant = std::variant<Io, Timeout, BadSocketPermissions>;

  ConnectError(Io v) : v_(std::move(v)) {}
  ConnectError(Timeout v) : v_(v) {}
  ConnectError(BadSocketPermissions v) : v_(v) {}

  const Variant& variant() const { return v_; }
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

 private:
  Variant v_;
};

// The general error of the client operations.
class Error : public base::Error {
 public:
  struct Connect {
    ConnectError error;
  };
  struct Send {
    SendError error;
  };
  struct Recv {
    RecvError error;
  };
  struct Timeout {};
  struct Dir {
    yeb_util::directories::DirectoryError error;
  };
  struct Io {
    IoError error;
  };
  struct Errno {
    int code;
  };
  using Variant = std::variant<Connect, Send, Recv, Timeout, Dir, Io, Errno>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> Error(V&& v) : v_(std::forward<V>(v)) {}
  Error(ConnectError e) : v_(Connect{std::move(e)}) {}
  Error(SendError e) : v_(Send{std::move(e)}) {}
  Error(RecvError e) : v_(Recv{std::move(e)}) {}
  Error(yeb_util::directories::DirectoryError e) : v_(Dir{std::move(e)}) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Variant v_;
};

// The I/O error for a failed socket operation.
IoError io_error_from(const boost::system::error_code& ec);

}  // namespace yeb_ipc
