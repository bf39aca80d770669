/*
 * Describes failures to build or serialize a request. Both errors hold a variant with the exact
 * kind: display() gives a short sentence, debug_fmt() the kind and its data, and source() the
 * wrapped error if there is one. Display texts leave wrapped errors out, so a caller who wants the
 * full cause must follow source().
 */
#include "klt_tamber_types/error/operation.h"

namespace klt_tamber_types::error::operation {

std::string SerializationError::display() const {
  // kind_ has two alternatives, and the std::get in debug_fmt() relies on that: whatever is not
  // this one must be DateTimeFormatError, or that std::get would throw.
  if (const auto* u = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
    return "Cannot serialize `" + std::string(u->union_name) +
           "::Unknown`. Unknown union variants cannot be serialized. This can occur when round-tripping a "
           "response "
           "from the server that was not recognized by the SDK. Consider upgrading to the latest version of "
           "the SDK.";
  }
  // The cause is not in this text; source() leads to it.
  return "failed to serialize timestamp";
}

void SerializationError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SerializationError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    if (const auto* u = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
                      g.debug_struct("CannotSerializeUnknownVariant").field("union", u->union_name).finish();
                    } else {
                      g.debug_struct("DateTimeFormatError")
                          .field("cause", std::get<DateTimeFormatError>(kind_).cause)
                          .finish();
                    }
                  })
      .finish();
}

// The pointer refers into kind_, so it is valid only as long as this error lives unchanged; an
// unknown variant has no deeper cause.
const base::Error* SerializationError::source() const {
  if (const auto* d = std::get_if<DateTimeFormatError>(&kind_)) return &d->cause;
  return nullptr;
}

std::string BuildError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, InvalidField>) {
          // A field `size` with details `too big` reads: invalid field in input: size (details:
          // too big).
          return "invalid field in input: " + std::string(k.field) + " (details: " + k.details + ")";
        } else if constexpr (std::is_same_v<K, MissingField>) {
          return std::string(k.field) + " was missing: " + std::string(k.details);
        } else if constexpr (std::is_same_v<K, SerializationError>) {
          // Here SerializationError is the alternative with an `error` member, not the class
          // above. Walking source() from it can give `failed to serialize input: failed to
          // serialize timestamp` and then the cause.
          return "failed to serialize input";
        } else {
          return "error during request construction";
        }
      },
      kind_);
}

void BuildError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("BuildError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    std::visit(
                        [&](const auto& k) {
                          using K = std::decay_t<decltype(k)>;
                          if constexpr (std::is_same_v<K, InvalidField>) {
                            g.debug_struct("InvalidField")
                                .field("field", k.field)
                                .field("details", k.details)
                                .finish();
                          } else if constexpr (std::is_same_v<K, MissingField>) {
                            g.debug_struct("MissingField")
                                .field("field", k.field)
                                .field("details", k.details)
                                .finish();
                          } else if constexpr (std::is_same_v<K, SerializationError>) {
                            g.debug_tuple("SerializationError").field(k.error).finish();
                          } else {
                            g.debug_tuple("Other").field(k.error).finish();
                          }
                        },
                        kind_);
                  })
      .finish();
}

// The two field errors end the chain here, since they wrap nothing; the other two kinds hand out a
// borrowed pointer.
const base::Error* BuildError::source() const {
  if (const auto* s = std::get_if<SerializationError>(&kind_)) return &s->error;
  if (const auto* o = std::get_if<Other>(&kind_)) return o->error.get();
  return nullptr;
}

}  // namespace klt_tamber_types::error::operation
