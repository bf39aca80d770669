/*
 * Turns the SDK features recorded in the config bag into short ids for the user agent string.
 * collect_metrics maps each feature to a BusinessMetric of the same name, the numeric value of the
 * metric selects an id from a table built on first use, and to_string joins the ids under a size
 * limit.
 */
#include "klt_runtime/user_agent/metrics.h"

#include <array>
#include <mutex>

#include "base/fatal.h"

namespace klt_runtime::user_agent::metrics {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr size_t MAX_METRICS_ID_NUMBER = 350;
constexpr size_t MAX_METRICS_BYTES = 1024;

const std::vector<std::string>& feature_id_to_metric_value() {
  // Entry i belongs to the metric with the value i, so reordering the enum changes the ids that
  // are sent.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    Base64Iterator ids;
    for (size_t i = 0; i < BUSINESS_METRIC_COUNT && i < MAX_METRICS_ID_NUMBER; ++i) t.push_back(ids.next());
    return t;
  }();
  return table;
}

// A feature without a metric of the same name is fatal, so a new feature needs its metric added
// too.
BusinessMetric by_name(std::string_view name) {
  if (auto m = base::named_enum::from_name<BusinessMetric>(name)) return *m;
  base::fatal(std::string(name) + " has no business metric");
}

}  // namespace

// The view points into a static table and stays valid after the call.
std::string_view id_of(BusinessMetric m) {
  const auto& table = feature_id_to_metric_value();
  size_t i = static_cast<size_t>(m);
  if (i >= table.size())
    base::fatal(std::string(name_of(m)) + " should be found in `FEATURE_ID_TO_METRIC_VALUE`");
  return table[i];
}

// Digits are stored lowest first, hence the reversed output. When all of them wrap, a new zero
// digit is added, so "-" is followed by "AA".
std::string Base64Iterator::next() {
  std::string out;
  for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) out.push_back(ALPHABET[*it]);
  size_t i = 0;
  while (true) {
    if (i == digits_.size()) {
      digits_.push_back(0);
      break;
    }
    if (++digits_[i] < 64) break;
    digits_[i] = 0;
    ++i;
  }
  return out;
}

std::string BusinessMetrics::to_string() const {
  std::string ids;
  for (size_t i = 0; i < metrics_.size(); ++i) {
    if (i != 0) ids.push_back(',');
    ids.append(id_of(metrics_[i]));
  }
  // Cutting back to the last comma avoids sending half an id. The limit covers the ids only; the
  // "m/" prefix comes on top.
  if (ids.size() > MAX_METRICS_BYTES) {
    ids.resize(MAX_METRICS_BYTES);
    size_t comma = ids.rfind(',');
    if (comma != std::string::npos) ids.resize(comma);
  }
  return "m/" + ids;
}

void BusinessMetrics::debug_fmt(base::Formatter& f) const {
  f.debug_tuple("BusinessMetrics").field(metrics_).finish();
}

BusinessMetric to_metric(klt_tamber_runtime::client::sdk_feature::TamberSdkFeature f) {
  return by_name(klt_tamber_runtime::client::sdk_feature::name_of(f));
}

BusinessMetric to_metric(KltSdkFeature f) { return by_name(name_of(f)); }

BusinessMetric to_metric(klt_credential_types::credential_feature::KltCredentialFeature f) {
  return by_name(klt_credential_types::credential_feature::name_of(f));
}

// The order of the three loops matters, because to_string drops ids from the end.
void collect_metrics(BusinessMetrics& into, const klt_tamber_types::config_bag::ConfigBag& bag) {
  for (auto it = bag.load<klt_tamber_runtime::client::sdk_feature::TamberSdkFeature>();
       const auto* f = it.next();)
    into.push(to_metric(*f));
  for (auto it = bag.load<KltSdkFeature>(); const auto* f = it.next();) into.push(to_metric(*f));
  for (auto it = bag.load<klt_credential_types::credential_feature::KltCredentialFeature>();
       const auto* f = it.next();)
    into.push(to_metric(*f));
}

}  // namespace klt_runtime::user_agent::metrics
