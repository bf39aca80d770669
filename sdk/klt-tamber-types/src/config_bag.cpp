/*
 * Prints a layer's items and copies cloneable layers entry by entry, treating a partial copy as
 * fatal.
 */
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_types::config_bag {

void Layer::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Layer");
  s.field("name", name_);
  s.field_with("items", [&](base::Formatter& ff) {
    auto l = ff.debug_list();
    for (const auto& [key, box] : items_) l.entry(box);
    l.finish();
  });
  s.finish();
}

CloneableLayer::CloneableLayer(const CloneableLayer& o) : inner_(o.inner_.name_) {
  for (const auto& [key, box] : o.inner_.items_) {
    if (auto copy = box.try_clone()) inner_.items_.emplace(key, std::move(*copy));
  }
  // Entries whose try_clone came back empty were skipped above, so a smaller map means something
  // could not be copied.
  if (inner_.items_.size() < o.inner_.items_.size()) base::fatal("only cloneable types can be inserted");
}

CloneableLayer& CloneableLayer::operator=(const CloneableLayer& o) {
  // The temporary selects move assignment; without one, this line would call itself endlessly.
  if (this != &o) *this = CloneableLayer(o);
  return *this;
}

}  // namespace klt_tamber_types::config_bag
