#pragma once
// The endpoint resolver interface and the parameters it is given.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/type_id.h"
#include "klt_tamber_runtime_api/future.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/endpoint.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_runtime_api::client::endpoint {

using base::BoxError;
using klt_tamber_types::type_erasure::TypeErasedBox;
using klt_tamber_types::type_erasure::TypeId;

class EndpointResolverParams {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::endpoint::EndpointResolverParams";
  template <klt_tamber_types::type_erasure::Boxable T>
  static EndpointResolverParams new_(T params) {
    return EndpointResolverParams(TypeErasedBox::new_(std::move(params)));
  }
  template <class T>
  const T* get() const {
    return inner_.downcast_ref<T>();
  }
  template <klt_tamber_types::type_erasure::Boxable T>
  EndpointResolverParams& set_property(T v) {
    constexpr TypeId key = klt_tamber_types::type_erasure::TYPE_ID<T>;
    auto box = std::make_shared<const TypeErasedBox>(TypeErasedBox::new_(std::move(v)));
    for (auto& [id, b] : property_) {
      if (id == key) {
        b = std::move(box);
        return *this;
      }
    }
    property_.emplace_back(key, std::move(box));
    return *this;
  }
  template <class T>
  const T* get_property() const {
    constexpr TypeId key = klt_tamber_types::type_erasure::TYPE_ID<T>;
    for (const auto& [id, b] : property_) {
      if (id == key) return b->template downcast_ref<T>();
    }
    return nullptr;
  }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("EndpointResolverParams")
        .field("inner", inner_)
        .field_with("property",
                    [&](base::Formatter& ff) {
                      auto m = ff.debug_map();
                      for (const auto& [id, b] : property_) m.entry(id, *b);
                      m.finish();
                    })
        .finish();
  }

 private:
  explicit EndpointResolverParams(TypeErasedBox b) : inner_(std::move(b)) {}
  TypeErasedBox inner_;
  std::vector<std::pair<TypeId, std::shared_ptr<const TypeErasedBox>>> property_;
};

using EndpointFuture = future::NowOrLater<base::Result<klt_tamber_types::endpoint::Endpoint, BoxError>>;

class ResolveEndpoint {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedEndpointResolver";
  virtual ~ResolveEndpoint() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const = 0;
  virtual base::Result<void, BoxError> finalize_params(EndpointResolverParams&) const { return {}; }
};
using SharedEndpointResolver = shared::Shared<ResolveEndpoint>;

// A host prefix put directly before the endpoint's authority (it carries its own trailing dot).
class EndpointPrefix {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::endpoint::EndpointPrefix";
  explicit EndpointPrefix(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string_view as_str() const { return prefix_; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("EndpointPrefix").field(prefix_).finish(); }

 private:
  std::string prefix_;
};

}  // namespace klt_tamber_runtime_api::client::endpoint

// The resolved endpoint is kept in the call's bag.
BASE_DECLARE_TYPE_PATH(klt_tamber_types::endpoint::Endpoint, "klt_tamber_types::endpoint::Endpoint");
