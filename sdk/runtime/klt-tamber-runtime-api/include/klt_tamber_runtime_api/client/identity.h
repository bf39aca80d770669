#pragma once
// Identities (what a request is signed with), their resolvers and caches, and the cache partitions
// that tie cached identities to the resolver that made them.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/future.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_runtime_api::client::runtime_components {
class RuntimeComponents;
class RuntimeComponentsBuilder;
}  // namespace klt_tamber_runtime_api::client::runtime_components

namespace klt_tamber_runtime_api::client::identity {

using base::BoxError;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::type_erasure::TypeErasedBox;
using klt_tamber_types::type_erasure::TypeId;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;

struct MissingRequiredField {
  std::string_view field;
};
struct BuildError {
  MissingRequiredField kind;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("BuildError")
        .field_with(
            "kind",
            [&](base::Formatter& ff) { ff.debug_tuple("MissingRequiredField").field(kind.field).finish(); })
        .finish();
  }
  void display_fmt(base::Formatter& f) const {
    f.write("missing required field: ");
    f.write(kind.field);
  }
};

class Identity {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::identity::Identity";
  class Builder;

  template <klt_tamber_types::type_erasure::Boxable T>
  static Identity new_(T data, std::optional<base::SystemTime> expiration) {
    Identity id;
    id.set_data(std::move(data));
    id.expiration_ = expiration;
    return id;
  }

  template <class T>
  const T* data() const {
    return data_id_ == klt_tamber_types::type_erasure::TYPE_ID<T> ? static_cast<const T*>(data_.get())
                                                                  : nullptr;
  }
  const std::optional<base::SystemTime>& expiration() const { return expiration_; }

  template <class T>
  const T* property() const {
    if (properties_.empty()) return nullptr;
    constexpr TypeId key = klt_tamber_types::type_erasure::TYPE_ID<T>;
    for (const auto& [id, box] : properties_) {
      if (id == key) return box->template downcast_ref<T>();
    }
    return nullptr;
  }

  void debug_fmt(base::Formatter& f) const;

 private:
  using Printer = void (*)(const void*, TypeId, base::Formatter&);
  Identity() = default;
  template <class T>
  void set_data(T v) {
    data_ = std::make_shared<const T>(std::move(v));
    data_id_ = klt_tamber_types::type_erasure::TYPE_ID<T>;
    printer_ = [](const void* p, TypeId id, base::Formatter& f) {
      if (id != klt_tamber_types::type_erasure::TYPE_ID<T>) base::fatal("type-checked");
      f.debug(*static_cast<const T*>(p));
    };
  }

  std::shared_ptr<const void> data_;
  TypeId data_id_;
  Printer printer_ = nullptr;
  std::optional<base::SystemTime> expiration_;
  std::vector<std::pair<TypeId, std::shared_ptr<const TypeErasedBox>>> properties_;
};

class Identity::Builder {
 public:
  template <klt_tamber_types::type_erasure::Boxable T>
  Builder& set_data(T v) {
    id_.set_data(std::move(v));
    return *this;
  }
  Builder& set_expiration(std::optional<base::SystemTime> e) {
    id_.expiration_ = e;
    return *this;
  }
  template <klt_tamber_types::type_erasure::Boxable T>
  Builder& set_property(T v) {
    constexpr TypeId key = klt_tamber_types::type_erasure::TYPE_ID<T>;
    auto box = std::make_shared<const TypeErasedBox>(TypeErasedBox::new_(std::move(v)));
    for (auto& [id, b] : id_.properties_) {
      if (id == key) {
        b = std::move(box);
        return *this;
      }
    }
    id_.properties_.emplace_back(key, std::move(box));
    return *this;
  }
  base::Result<Identity, BuildError> build() && {
    if (!id_.data_) return base::err(BuildError{MissingRequiredField{"data"}});
    if (id_.printer_ == nullptr) base::fatal("should always be set when `data` is set");
    return std::move(id_);
  }

 private:
  Identity id_;
};

// Names a resolver's share of the identity cache; numbers come from one process-wide counter.
class IdentityCachePartition {
 public:
  static IdentityCachePartition new_() {
    return IdentityCachePartition(NEXT.fetch_add(1, std::memory_order_relaxed));
  }
  size_t value() const { return n_; }
  friend bool operator==(const IdentityCachePartition&, const IdentityCachePartition&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("IdentityCachePartition").field(n_).finish(); }

 private:
  explicit IdentityCachePartition(size_t n) : n_(n) {}
  static inline std::atomic<size_t> NEXT{0};
  size_t n_;
};

enum class CacheLocation { InRuntimeComponents, InResolver };
inline void debug_fmt(base::Formatter& f, CacheLocation c) {
  f.write(c == CacheLocation::InRuntimeComponents ? "InRuntimeComponents" : "InResolver");
}

using IdentityFuture = future::NowOrLater<base::Result<Identity, BoxError>>;

class ResolveIdentity {
 public:
  virtual ~ResolveIdentity() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual IdentityFuture resolve_identity(const RuntimeComponents& components,
                                          const ConfigBag& bag) const = 0;
  virtual std::optional<Identity> fallback_on_interrupt() const { return std::nullopt; }
  virtual CacheLocation cache_location() const { return CacheLocation::InRuntimeComponents; }
  virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

class SharedIdentityResolver {
 public:
  // Takes the resolver's own partition when it reports one, otherwise a new one.
  template <class T>
  requires std::derived_from<T, ResolveIdentity>
  static SharedIdentityResolver new_(T resolver) {
    auto partition = resolver.cache_partition();
    return SharedIdentityResolver(std::make_shared<const T>(std::move(resolver)),
                                  partition ? *partition : IdentityCachePartition::new_());
  }
  const ResolveIdentity* operator->() const { return inner_.get(); }
  const ResolveIdentity& inner() const { return *inner_; }
  IdentityCachePartition cache_partition() const { return partition_; }
  bool same_object(const SharedIdentityResolver& o) const { return inner_ == o.inner_; }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("SharedIdentityResolver")
        .field("inner", *inner_)
        .field("cache_partition", partition_)
        .finish();
  }

 private:
  SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner, IdentityCachePartition p)
      : inner_(std::move(inner)), partition_(p) {}
  std::shared_ptr<const ResolveIdentity> inner_;
  IdentityCachePartition partition_;
};

class ResolveCachedIdentity {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedIdentityCache";
  virtual ~ResolveCachedIdentity() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver,
                                                 const RuntimeComponents& components,
                                                 const ConfigBag& bag) const = 0;
  virtual base::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                   const ConfigBag&) const {
    return {};
  }
  virtual base::Result<void, BoxError> validate_final_config(const RuntimeComponents&,
                                                             const ConfigBag&) const {
    return {};
  }
};
using SharedIdentityCache = shared::Shared<ResolveCachedIdentity>;

}  // namespace klt_tamber_runtime_api::client::identity
