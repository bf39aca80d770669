/*
 * Gives the error variants their text, debug form and cause by visiting whichever case is held.
 * Wrapping cases delegate to the error inside them, so a call on the outermost Error can pass down
 * through a SendError or RecvError to the IoError at the bottom. Cases with nothing inside supply
 * fixed text and no cause. io_error_from stands at the other end of the path, turning a socket
 * operation's error code into the IoError that those cases carry.
 */
#include "yeb_ipc/error.h"

#include <cerrno>
#include <cstring>

#include "base/overload.h"

namespace yeb_ipc {
namespace {}  // namespace

std::string SendError::display() const {
  // One generic lambda serves both cases because each has a member named error; a case without one
  // would stop this from compiling.
  return std::visit([](const auto& v) { return v.error.display(); }, variant());
}

void SendError::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{[&](const Encode& v) { f.debug_tuple("Encode").field(v.error).finish(); },
                            [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); }},
             variant());
}

const base::Error* SendError::source() const {
  // Returns the cause of the wrapped error, not the wrapped error, whose text display already
  // gave. For Error::Send holding SendError::Io, the call goes from Error to SendError to IoError
  // and yields that IoError's own source.
  return std::visit([](const auto& v) { return v.error.source(); }, variant());
}

bool RecvError::is_disconnect() const {
  const auto* io = get<Io>();
  // Only an Io case with the code ECONNABORTED counts. ECONNRESET gives false, and so do parse and
  // decode failures. The test relies on io_error_from having kept the errno value.
  return io != nullptr && io->error.raw_os_error() == ECONNABORTED;
}

std::string RecvError::display() const {
  return std::visit(
      base::Overload{[](const InvalidMessageType&) { return std::string("invalid message type"); },
                     [](const auto& v) { return v.error.display(); }},
      variant());
}

void RecvError::debug_fmt(base::Formatter& f) const {
  // There is no generic fallback here, so a case added to the variant must get its own line before
  // this compiles.
  std::visit(base::Overload{[&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
                            [&](const Parse& v) { f.debug_tuple("Parse").field(v.error).finish(); },
                            [&](const Decode& v) { f.debug_tuple("Decode").field(v.error).finish(); },
                            [&](const InvalidMessageType&) { f.write("InvalidMessageType"); }},
             variant());
}

const base::Error* RecvError::source() const {
  // The return type is spelled out because std::visit needs the same type from each lambda, and a
  // bare nullptr would deduce std::nullptr_t.
  return std::visit(base::Overload{[](const InvalidMessageType&) -> const base::Error* { return nullptr; },
                                   [](const auto& v) { return v.error.source(); }},
                    variant());
}

std::string ConnectError::display() const {
  return std::visit(base::Overload{[](const Io& v) { return v.error.display(); },
                                   [](const Timeout&) { return std::string("timeout connecting to socket"); },
                                   [](const BadSocketPermissions&) {
                                     return std::string("invalid permissions on socket dir");
                                   }},
                    variant());
}

void ConnectError::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{[&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
                            [&](const Timeout&) { f.write("Timeout"); },
                            [&](const BadSocketPermissions&) { f.write("BadSocketPermissions"); }},
             variant());
}

const base::Error* ConnectError::source() const {
  if (const auto* io = get<Io>()) return io->error.source();
  return nullptr;
}

std::string Error::display() const {
  return std::visit(base::Overload{[](const Timeout&) { return std::string("timeout"); },
                                   [](const Errno& v) {
                                     const char* name = strerrorname_np(v.code);
                                     // strerrorname_np returns null for a number it does not know,
                                     // and the decimal value then stands in for the name. Code 2
                                     // starts the text with "ENOENT", while 9999 starts it with
                                     // "9999".
                                     std::string text = name ? name : std::to_string(v.code);
                                     char buf[256];
                                     text += ": ";
                                     // This is the GNU strerror_r, which returns the text and may
                                     // leave buf untouched, so the returned pointer is appended
                                     // and not buf.
                                     text += strerror_r(v.code, buf, sizeof buf);
                                     return text;
                                   },
                                   [](const auto& v) { return v.error.display(); }},
                    variant());
}

void Error::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{[&](const Connect& v) { f.debug_tuple("Connect").field(v.error).finish(); },
                            [&](const Send& v) { f.debug_tuple("Send").field(v.error).finish(); },
                            [&](const Recv& v) { f.debug_tuple("Recv").field(v.error).finish(); },
                            [&](const Timeout&) { f.write("Timeout"); },
                            [&](const Dir& v) { f.debug_tuple("Dir").field(v.error).finish(); },
                            [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
                            [&](const Errno& v) { f.debug_tuple("Errno").field(v.code).finish(); }},
             variant());
}

const base::Error* Error::source() const {
  // Timeout and Errno end the chain, as neither wraps another error.
  return std::visit(base::Overload{[](const Timeout&) -> const base::Error* { return nullptr; },
                                   [](const Errno&) -> const base::Error* { return nullptr; },
                                   [](const auto& v) { return v.error.source(); }},
                    variant());
}

IoError io_error_from(const boost::system::error_code& ec) {
  // System codes keep their number, so raw_os_error can be compared later. Codes of other
  // categories, such as asio's end of file, have values that are not errno numbers, so only their
  // message is kept, under the kind Other.
  if (ec.category() == boost::system::system_category()) return IoError::from_errno(ec.value());
  return IoError(IoErrorKind::Other, ec.message());
}

}  // namespace yeb_ipc
