/*
 * Turns the client's error values into text, in two forms: display() builds a one-line message for
 * people, and debug_fmt() writes the structured form through a base::Formatter. Messages are built
 * from fields the error already holds, so calling either one changes nothing. Errors may hold a
 * source error. ClientError, ProtocolError and ConnectError put theirs in the debug form, while
 * their display text leaves the source out, so a caller who wants the cause has to follow it
 * separately.
 */
#include "klt_tamber_http_client/error.h"

#include "klt_tamber_async/timeout.h"

namespace klt_tamber_http_client {

// The context is a prefix: context "connect" and a refused connection read as "connect: " plus the
// system's text. With no context the system's text stands alone, without a stray colon.
std::string IoError::display() const {
  if (context_.empty()) return ec_.message();
  return context_ + ": " + ec_.message();
}

void IoError::debug_fmt(base::Formatter& f) const {
  // The kind joins category name and number, such as "system:104", because the same number means
  // different things in different categories.
  f.debug_struct("IoError")
      .field("kind", std::string(ec_.category().name()) + ":" + std::to_string(ec_.value()))
      .field("message", display())
      .finish();
}

namespace {
// The returned views point at string literals, so they outlive the error. Codes 0x0 to 0xd are the
// ones HTTP/2 defines. A peer can send other 32-bit values, and those fall to UNKNOWN.
std::string_view h2_code_name(uint32_t code) {
  switch (code) {
    case 0x0:
      return "NO_ERROR";
    case 0x1:
      return "PROTOCOL_ERROR";
    case 0x2:
      return "INTERNAL_ERROR";
    case 0x3:
      return "FLOW_CONTROL_ERROR";
    case 0x4:
      return "SETTINGS_TIMEOUT";
    case 0x5:
      return "STREAM_CLOSED";
    case 0x6:
      return "FRAME_SIZE_ERROR";
    case 0x7:
      return "REFUSED_STREAM";
    case 0x8:
      return "CANCEL";
    case 0x9:
      return "COMPRESSION_ERROR";
    case 0xa:
      return "CONNECT_ERROR";
    case 0xb:
      return "ENHANCE_YOUR_CALM";
    case 0xc:
      return "INADEQUATE_SECURITY";
    case 0xd:
      return "HTTP_1_1_REQUIRED";
    default:
      return "UNKNOWN";
  }
}
}  // namespace

std::string H2Error::display() const {
  std::string who = remote_ ? "remote" : "local";
  // Name and number go together so an undefined code can still be identified: code 11 gives
  // "ENHANCE_YOUR_CALM (11)" and code 99 gives "UNKNOWN (99)".
  std::string code = std::string(h2_code_name(code_)) + " (" + std::to_string(code_) + ")";
  switch (kind_) {
    case Kind::GoAway:
      return "connection error received: " + who + " GOAWAY with " + code;
    case Kind::Reset:
      return "stream error received: " + who + " reset with " + code;
    case Kind::Protocol:
      return "connection error: " + code;
  }
  // Reached just when kind_ holds a value outside the three cases above.
  return {};
}

void H2Error::debug_fmt(base::Formatter& f) const {
  std::string_view kind = kind_ == Kind::GoAway ? "GoAway" : kind_ == Kind::Reset ? "Reset" : "Protocol";
  f.debug_struct("H2Error")
      .field_with("kind", [&](base::Formatter& g) { g.write(kind); })
      .field_with("code", [&](base::Formatter& g) { g.write(h2_code_name(code_)); })
      .field("remote", remote_)
      .finish();
}

std::string ProtocolError::display() const {
  std::string text;
  switch (kind_) {
    case Kind::Parse:
      text = "error parsing the response";
      break;
    case Kind::User:
      text = "user error";
      break;
    case Kind::Canceled:
      text = "operation was canceled";
      break;
    case Kind::ChannelClosed:
      text = "channel closed";
      break;
    case Kind::Io:
      text = "connection error";
      break;
    case Kind::IncompleteMessage:
      text = "connection closed before message completed";
      break;
    case Kind::HeaderTimeout:
      text = "read header from client timeout";
      break;
    case Kind::Body:
      text = "error reading a body from connection";
      break;
    case Kind::TooLarge:
      text = "message exceeds its size limit";
      break;
    case Kind::Http2:
      text = "http2 error";
      break;
  }
  // The detail extends the fixed text, so a Parse error with detail "bad version" reads "error
  // parsing the response: bad version".
  if (!detail_.empty()) text += ": " + detail_;
  return text;
}

void ProtocolError::debug_fmt(base::Formatter& f) const {
  // Indexed by the numeric value of kind_, so the order here must match the declaration of Kind. A
  // kind added or moved there needs the same change here, or the wrong name is printed or the read
  // runs past the table.
  static constexpr std::string_view names[] = {
      "Parse",         "User", "Canceled", "ChannelClosed", "Io", "IncompleteMessage",
      "HeaderTimeout", "Body", "TooLarge", "Http2"};
  auto d = f.debug_tuple("ProtocolError");
  d.field_with([&](base::Formatter& g) { g.write(names[static_cast<int>(kind_)]); });
  if (!detail_.empty()) d.field(detail_);
  if (source_) d.field(source_);
  d.finish();
}

std::string ClientError::display() const {
  // Kinds other than Connect read as SendRequest, so a new kind would need its own branch here and
  // in debug_fmt.
  return kind_ == Kind::Connect ? "client error (Connect)" : "client error (SendRequest)";
}

void ClientError::debug_fmt(base::Formatter& f) const {
  f.debug_tuple("ClientError")
      .field_with([&](base::Formatter& g) { g.write(kind_ == Kind::Connect ? "Connect" : "SendRequest"); })
      .field(source_)
      .finish();
}

void ConnectError::debug_fmt(base::Formatter& f) const {
  auto d = f.debug_struct("ConnectError");
  d.field("message", message_);
  if (source_) d.field("source", source_);
  d.finish();
}

// The source is a fresh TimedOutError, so code that walks the chain of sources can recognise a
// timeout without parsing the message.
HttpTimeoutError::HttpTimeoutError(std::string_view kind, base::Duration duration)
    : kind_(kind), duration_(duration), source_(klt_tamber_async::future::timeout::TimedOutError{}) {}

std::string HttpTimeoutError::display() const {
  return std::string(kind_) + " timeout occurred after " + base::debug(duration_);
}

void HttpTimeoutError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("HttpTimeoutError").field("kind", kind_).field("duration", duration_).finish();
}

}  // namespace klt_tamber_http_client
