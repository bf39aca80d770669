#pragma once
// Request serializers and response deserializers of one operation; they travel in the bag.

#include <optional>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::ser_de {

using interceptors::context::Input;
using interceptors::context::OutputOrError;
using klt_tamber_types::config_bag::ConfigBag;

class SerializeRequest {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedRequestSerializer";
  virtual ~SerializeRequest() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual base::Result<::klt_tamber_runtime_api::http::Request, base::BoxError> serialize_input(
      Input input, ConfigBag& bag) const = 0;
};

class DeserializeResponse {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedResponseDeserializer";
  virtual ~DeserializeResponse() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual std::optional<OutputOrError> deserialize_streaming(
      ::klt_tamber_runtime_api::http::Response&) const {
    return std::nullopt;
  }
  virtual OutputOrError deserialize_nonstreaming(
      const ::klt_tamber_runtime_api::http::Response& response) const = 0;
};

// Stored in the bag, so they carry type paths of their own.
struct SharedRequestSerializer : shared::Shared<SerializeRequest> {
  using Shared::Shared;
  explicit SharedRequestSerializer(Shared s) : Shared(std::move(s)) {}
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::ser_de::SharedRequestSerializer";
};
struct SharedResponseDeserializer : shared::Shared<DeserializeResponse> {
  using Shared::Shared;
  explicit SharedResponseDeserializer(Shared s) : Shared(std::move(s)) {}
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::ser_de::SharedResponseDeserializer";
};

}  // namespace klt_tamber_runtime_api::client::ser_de
