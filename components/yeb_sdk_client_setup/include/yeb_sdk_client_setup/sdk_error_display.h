#pragma once
// One short line for a failed service call: the kind of failure and, for a service error, the
// service's own error text. No request id, cause chain or status is added.

#include <string>

#include "klt_tamber_runtime_api/client/result.h"

namespace yeb_sdk_client_setup::sdk_error_display {

namespace result = klt_tamber_runtime_api::client::result;

// The word of a connector error's kind.
std::string_view connector_kind_word(const result::ConnectorError& e);

template <class E, class R>
std::string display(const result::SdkError<E, R>& e) {
  if (e.template as<result::ConstructionFailure>()) return "failed to construct request";
  if (e.template as<result::TimeoutError>()) return "request has timed out";
  if (const auto* d = e.template as<result::DispatchFailure>()) {
    const base::Error* src = d->source.source();
    return "dispatch failure (" + std::string(connector_kind_word(d->source)) +
           "): " + (src != nullptr ? src->display() : std::string());
  }
  if (e.template as<result::ResponseError<R>>()) return "response error";
  return e.template as<result::ServiceError<E, R>>()->source.display();
}

}  // namespace yeb_sdk_client_setup::sdk_error_display
