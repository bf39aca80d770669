/*
 * Writes the debug form of a Document by dispatching on whichever alternative its variant holds,
 * so a value appears wrapped in the name of its kind and null stands bare.
 */
#include "klt_tamber_types/document.h"

namespace klt_tamber_types::document {

void Document::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Object>) {
          f.debug_tuple("Object").field(v).finish();
        } else if constexpr (std::is_same_v<V, Array>) {
          f.debug_tuple("Array").field(v).finish();
        } else if constexpr (std::is_same_v<V, Number>) {
          f.debug_tuple("Number").field(v).finish();
        } else if constexpr (std::is_same_v<V, std::string>) {
          f.debug_tuple("String").field(v).finish();
        } else if constexpr (std::is_same_v<V, bool>) {
          f.debug_tuple("Bool").field(v).finish();
        } else {
          // Whatever is not matched above lands here, so an alternative added to v_ would print as
          // Null until it gets its own branch.
          f.write("Null");
        }
      },
      v_);
}

}  // namespace klt_tamber_types::document
