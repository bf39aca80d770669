#pragma once
// Typed values that travel with a request or response, one per type (the connection-poisoning
// interceptor puts its connection-capture slot here). Extensions are never copied with a request.

#include <any>
#include <cstddef>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/debug.h"

namespace klt_tamber_runtime_api::http {

class Extensions {
 public:
  Extensions() = default;
  Extensions(Extensions&&) noexcept = default;
  Extensions& operator=(Extensions&&) noexcept = default;
  Extensions(const Extensions&) = delete;
  Extensions& operator=(const Extensions&) = delete;

  // Stores `value`, replacing an earlier value of its type (which is dropped).
  template <class T>
  void insert(T value) {
    if (T* old = get_mut<T>()) {
      *old = std::move(value);
    } else {
      items_.emplace_back(std::move(value));
    }
  }
  template <class T>
  const T* get() const {
    for (const auto& a : items_) {
      if (const T* v = std::any_cast<T>(&a)) return v;
    }
    return nullptr;
  }
  template <class T>
  T* get_mut() {
    for (auto& a : items_) {
      if (T* v = std::any_cast<T>(&a)) return v;
    }
    return nullptr;
  }
  template <class T>
  bool remove() {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (std::any_cast<T>(&*it) != nullptr) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  size_t len() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // The field names logs have always shown; the second map is always empty now that one map serves
  // every transport.
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Extensions")
        .field_with("extensions_02x",
                    [&](base::Formatter& g) { g.debug_struct("Extensions").finish_non_exhaustive(); })
        .field_with("extensions_1x",
                    [&](base::Formatter& g) { g.debug_struct("Extensions").finish_non_exhaustive(); })
        .finish();
  }

 private:
  std::vector<std::any> items_;
};

}  // namespace klt_tamber_runtime_api::http
