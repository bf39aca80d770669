/*
 * Gives connector errors and connection states their text forms, choosing by the index of the
 * variant they hold. `ConnectorError` has a short message in `display`, and its debug form prints
 * the kind through the formatter below.
 */
#include "klt_tamber_runtime_api/client/result.h"

namespace klt_tamber_runtime_api::client::result {

void ConnectorErrorKind::debug_fmt(base::Formatter& f) const {
  // The cases follow the order of the variant's alternatives, so reordering those changes the
  // names printed. An index past 2 has to be `Other`, or std::get throws.
  switch (v.index()) {
    case 0:
      f.write("Timeout");
      break;
    case 1:
      f.write("User");
      break;
    case 2:
      f.write("Io");
      break;
    default:
      f.debug_tuple("Other").field(std::get<Other>(v).retry_kind).finish();
      break;
  }
}

void ConnectionStatus::debug_fmt(base::Formatter& f) const {
  switch (v.index()) {
    case 0:
      f.write("NeverConnected");
      break;
    case 1:
      f.write("Unknown");
      break;
    default:
      f.debug_tuple("Connected").field(std::get<Connected>(v).metadata).finish();
      break;
  }
}

std::string ConnectorError::display() const {
  switch (kind_.v.index()) {
    case 0:
      return "timeout";
    case 1:
      return "user error";
    case 2:
      return "io error";
    default:
      return "other";
  }
}

void ConnectorError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ConnectorError")
      .field("kind", kind_)
      .field("source", source_)
      .field("connection", connection_)
      .finish();
}

}  // namespace klt_tamber_runtime_api::client::result
