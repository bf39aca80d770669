#pragma once
// The runtime features a call used, recorded in its bag and reported in the user agent's metrics.

#include <string_view>

#include "base/debug.h"
#include "base/named_enum.h"
#include "base/type_id.h"
#include "klt_tamber_types/config_bag/storable.h"

namespace klt_tamber_runtime::client::sdk_feature {

BASE_NAMED_ENUM(TamberSdkFeature, Waiter, Paginator, GzipRequestCompression, ProtocolRpcV2Cbor,
                RetryModeStandard, RetryModeAdaptive, FlexibleChecksumsReqCrc32, FlexibleChecksumsReqCrc32c,
                FlexibleChecksumsReqCrc64, FlexibleChecksumsReqSha1, FlexibleChecksumsReqSha256,
                FlexibleChecksumsReqWhenSupported, FlexibleChecksumsReqWhenRequired,
                FlexibleChecksumsResWhenSupported, FlexibleChecksumsResWhenRequired)

}  // namespace klt_tamber_runtime::client::sdk_feature

BASE_DECLARE_TYPE_PATH(klt_tamber_runtime::client::sdk_feature::TamberSdkFeature,
                       "klt_tamber_runtime::client::sdk_feature::TamberSdkFeature");

template <>
struct klt_tamber_types::config_bag::StoreKindOf<klt_tamber_runtime::client::sdk_feature::TamberSdkFeature> {
  using type = ListStore<klt_tamber_runtime::client::sdk_feature::TamberSdkFeature>;
};
