/*
 * Prints a layer and deep-copies cloneable layers entry by entry through each box's try_clone.
 */
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_types::config_bag {

void Layer::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Layer");
  s.field("name", name_);
  s.field_with("items", [&](base::Formatter& ff) {
    auto l = ff.debug_list();
    for (const auto& e : items_) l.entry(e.box);
    l.finish();
  });
  s.finish();
}

CloneableLayer::CloneableLayer(const CloneableLayer& o) : inner_(o.inner_.name_) {
  inner_.items_.reserve(o.inner_.items_.size());
  for (const auto& e : o.inner_.items_) {
    if (auto copy = e.box.try_clone()) inner_.items_.push_back(Layer::Entry{e.key, std::move(*copy)});
  }
  // A box without a copy operation is skipped above, so a shorter list reveals it and stops the
  // program.
  if (inner_.items_.size() < o.inner_.items_.size()) base::fatal("only cloneable types can be inserted");
  // Still valid for the copy, which has the same keys in the same order.
  inner_.keys_ = o.inner_.keys_;
}

CloneableLayer& CloneableLayer::operator=(const CloneableLayer& o) {
  // The copy is finished before *this changes; the temporary selects move assignment.
  if (this != &o) *this = CloneableLayer(o);
  return *this;
}

}  // namespace klt_tamber_types::config_bag
