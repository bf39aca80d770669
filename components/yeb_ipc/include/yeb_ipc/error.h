#pragma once
// Errors of the socket library. A variant that wraps another error shows that error's text as its
// own and exposes that error's cause, so a chain never repeats a text.

#include <boost/system/error_code.hpp>
#include <string>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/io_error.h"
#include "base/variant_error.h"
#include "yeb_proto/error.h"
#include "yeb_util/error.h"

namespace yeb_ipc {

using IoError = base::IoError;
using IoErrorKind = base::IoErrorKind;

struct SendErrorCases {
  struct Encode {
    yeb_proto::YebMessageEncodeError error;
  };
  struct Io {
    IoError error;
  };
  using Variant = std::variant<Encode, Io>;
};

class SendError : public base::VariantError<SendErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

struct RecvErrorCases {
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
};

class RecvError : public base::VariantError<RecvErrorCases> {
 public:
  using VariantError::VariantError;

  // The peer went away (the connection was aborted), as opposed to a failure worth reporting.
  bool is_disconnect() const;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

struct ConnectErrorCases {
  struct Io {
    IoError error;
  };
  struct Timeout {};
  struct BadSocketPermissions {};
  using Variant = std::variant<Io, Timeout, BadSocketPermissions>;
};

class ConnectError : public base::VariantError<ConnectErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

struct ErrorCases {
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
};

// The general error of the client operations.
class Error : public base::VariantError<ErrorCases> {
 public:
  using VariantError::VariantError;
  Error(ConnectError e) : VariantError(Connect{std::move(e)}) {}
  Error(SendError e) : VariantError(Send{std::move(e)}) {}
  Error(RecvError e) : VariantError(Recv{std::move(e)}) {}
  Error(yeb_util::directories::DirectoryError e) : VariantError(Dir{std::move(e)}) {}

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

// The I/O error for a failed socket operation.
IoError io_error_from(const boost::system::error_code& ec);

}  // namespace yeb_ipc
