#pragma once
// The runtime features a call used, recorded in its bag and reported in the user agent's metrics.

#include <string_view>

#include "base/debug.h"
#include "base/type_id.h"
#include "klt_tamber_types/config_bag/storable.h"

namespace klt_tamber_runtime::client::sdk_feature {

#define KLT_TAMBER_SDK_FEATURES(X)     \
  X(Waiter)                            \
  X(Paginator)                         \
  X(GzipRequestCompression)            \
  X(ProtocolRpcV2Cbor)                 \
  X(RetryModeStandard)                 \
  X(RetryModeAdaptive)                 \
  X(FlexibleChecksumsReqCrc32)         \
  X(FlexibleChecksumsReqCrc32c)        \
  X(FlexibleChecksumsReqCrc64)         \
  X(FlexibleChecksumsReqSha1)          \
  X(FlexibleChecksumsReqSha256)        \
  X(FlexibleChecksumsReqWhenSupported) \
  X(FlexibleChecksumsReqWhenRequired)  \
  X(FlexibleChecksumsResWhenSupported) \
  X(FlexibleChecksumsResWhenRequired)

enum class TamberSdkFeature {
#define KLT_TSF_VARIANT(name) name,
  KLT_TAMBER_SDK_FEATURES(KLT_TSF_VARIANT)
#undef KLT_TSF_VARIANT
};

inline std::string_view name_of(TamberSdkFeature f) {
  switch (f) {
#define KLT_TSF_NAME(name)     \
  case TamberSdkFeature::name: \
    return #name;
    KLT_TAMBER_SDK_FEATURES(KLT_TSF_NAME)
#undef KLT_TSF_NAME
  }
  return "";
}

inline void debug_fmt(base::Formatter& f, TamberSdkFeature v) { f.write(name_of(v)); }

}  // namespace klt_tamber_runtime::client::sdk_feature

BASE_DECLARE_TYPE_PATH(klt_tamber_runtime::client::sdk_feature::TamberSdkFeature,
                       "klt_tamber_runtime::client::sdk_feature::TamberSdkFeature");

template <>
struct klt_tamber_types::config_bag::StoreKindOf<klt_tamber_runtime::client::sdk_feature::TamberSdkFeature> {
  using type = ListStore<klt_tamber_runtime::client::sdk_feature::TamberSdkFeature>;
};
