#pragma once
// The DNS names of the partitions and the placeholder texts the clients put on the wire. They are
// synthetic: the real names are not ours to choose, so every host lives under a reserved test domain.

#include <string_view>

namespace klt_endpoint_lib::names {

// The DNS suffix of the main partition ("klt", shared by "klt-us-gov").
inline constexpr std::string_view MAIN_DNS_SUFFIX = "kltcloud.test";
inline constexpr std::string_view MAIN_DUAL_STACK_DNS_SUFFIX = "dual.kltcloud.test";

struct PartitionNames {
  std::string_view id;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
};

// clang-format off
inline constexpr PartitionNames PARTITIONS[] = {
    {"klt",        MAIN_DNS_SUFFIX,          MAIN_DUAL_STACK_DNS_SUFFIX},
    {"klt-cn",     "kltcloud-cn.test",       "dual.kltcloud-cn.test"},
    {"klt-eusc",   "kltcloud-eusc.test",     "dual.kltcloud-eusc.test"},
    {"klt-iso",    "kltcloud-iso.test",      "dual.kltcloud-iso.test"},
    {"klt-iso-b",  "kltcloud-iso-b.test",    "dual.kltcloud-iso-b.test"},
    {"klt-iso-e",  "kltcloud-iso-e.test",    "dual.kltcloud-iso-e.test"},
    {"klt-iso-f",  "kltcloud-iso-f.test",    "dual.kltcloud-iso-f.test"},
    {"klt-us-gov", MAIN_DNS_SUFFIX,          MAIN_DUAL_STACK_DNS_SUFFIX},
};
// clang-format on

// The access key of credentials that exist only so a request can be formed; no service accepts it.
inline constexpr std::string_view PLACEHOLDER_ACCESS_KEY = "PLACEHOLDER-NOT-A-KEY";
inline constexpr std::string_view PLACEHOLDER_SECRET_KEY = "placeholder-not-a-secret";

}  // namespace klt_endpoint_lib::names
