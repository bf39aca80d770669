/*
 * Merges layered TimeoutConfig items into one, keeping values from items read earlier over those
 * read later.
 */
#include "klt_tamber_types/timeout.h"

namespace klt_tamber_types::timeout {

static_assert(config_bag::key_of<MergeTimeoutConfig>() ==
                  config_bag::key_of<config_bag::StoreKind<TimeoutConfig>>(),
              "the merge reads exactly the items stored as TimeoutConfig");

TimeoutConfig MergeTimeoutConfig::merge_iter(config_bag::ItemIter<MergeTimeoutConfig> iter) {
  std::optional<TimeoutConfig> result;
  while (const auto* item = iter.next()) {
    const TimeoutConfig* v = item->get();
    if (v == nullptr) {
      // A null item discards everything merged so far, not just its own layer.
      result = TimeoutConfig::all_disabled();
    } else if (!result) {
      result = *v;
    } else if (result->any_timeout_set()) {
      // Only gaps are filled, and a result with no timeout set is left alone, so later items
      // cannot turn timeouts back on.
      result->fill_unset_from(*v);
    }
  }
  return result ? *result : TimeoutConfig::all_disabled();
}

}  // namespace klt_tamber_types::timeout
