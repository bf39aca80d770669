#pragma once
// The partition table: which group of regions a region belongs to, and that group's DNS suffixes
// and capabilities. Loaded from JSON (the built-in table, or a file the user names) once per client
// library; each client takes a copy.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/members.h"
#include "base/result.h"
#include "klt_endpoint_lib/diagnostic.h"

namespace re2 {
class RE2;
}

namespace klt_endpoint_lib::partition {

// A partition's outputs by name. A region's override and the resolved partition name the same
// members (the override each one optional), so the three Debug forms cannot drift apart.
template <class Self, class F>
void output_members(Self& s, F&& f) {
  f(base::Member{"name"}, s.name);
  f(base::Member{"dns_suffix"}, s.dns_suffix);
  f(base::Member{"dual_stack_dns_suffix"}, s.dual_stack_dns_suffix);
  f(base::Member{"supports_fips"}, s.supports_fips);
  f(base::Member{"supports_dual_stack"}, s.supports_dual_stack);
  f(base::Member{"implicit_global_region"}, s.implicit_global_region);
}

struct PartitionOutput {
  static constexpr std::string_view NAME = "PartitionOutput";
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    output_members(s, std::forward<F>(f));
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
};

struct PartitionOutputOverride {
  static constexpr std::string_view NAME = "PartitionOutputOverride";
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    output_members(s, std::forward<F>(f));
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
};

struct PartitionMetadata {
  std::string id;
  std::shared_ptr<const re2::RE2> region_regex;
  std::map<std::string, PartitionOutputOverride> regions;
  PartitionOutput outputs;
  void debug_fmt(base::Formatter& f) const;
};

// Texts are copied out of the table so the result may outlive it.
struct ResolvedPartition {
  static constexpr std::string_view NAME = "ResolvedPartition";
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    output_members(s, std::forward<F>(f));
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
};

// The table failed to load; display is the loader's message, source its cause.
class PartitionLoadError : public base::Error {
 public:
  explicit PartitionLoadError(std::string message, base::BoxError source = {})
      : message_(std::move(message)), source_(std::move(source)) {}
  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return source_.get(); }

 private:
  std::string message_;
  base::BoxError source_;
};

class PartitionResolver {
 public:
  PartitionResolver() = default;
  // A whole table document; the error is the JSON reader's, with the loader's message.
  [[nodiscard]] static base::Result<PartitionResolver, base::BoxError> new_from_json(std::string_view json);

  // Explicit lists of all partitions first, then patterns in table order, then "klt". Nothing found
  // reports "no KLT partition!" to `diag`.
  std::optional<ResolvedPartition> resolve_partition(std::string_view region,
                                                     diagnostic::DiagnosticCollector& diag) const;

  const std::vector<PartitionMetadata>& partitions() const { return partitions_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  std::vector<PartitionMetadata> partitions_;
};

// The built-in table text.
std::string_view built_in_partitions_json();

// One client library's table, loaded on first use from TAMBER_CLIENT_SDK_CUSTOM_PARTITION or the
// built-in text. A failed load is kept and handed to every caller; it never ends the process.
class DefaultPartitionResolver {
 public:
  explicit DefaultPartitionResolver(std::string_view log_target) : log_target_(log_target) {}
  [[nodiscard]] base::Result<PartitionResolver, base::BoxError> get() const;

  // Loads as the first use would, without keeping the result.
  [[nodiscard]] static base::Result<PartitionResolver, base::BoxError> load(std::string_view log_target);

 private:
  std::string_view log_target_;
  mutable std::once_flag once_;
  mutable std::optional<base::Result<PartitionResolver, base::BoxError>> loaded_;
};

}  // namespace klt_endpoint_lib::partition
