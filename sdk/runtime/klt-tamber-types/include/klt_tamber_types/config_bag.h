#pragma once
// The layered, typed store of one service call. A layer maps the type id of a stored form to a box;
// a bag is a writable head layer ("interceptor_state") over a stack of shared frozen layers, read
// head first, then newest frozen layer to oldest.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/fatal.h"
#include "klt_tamber_types/config_bag/storable.h"
#include "klt_tamber_types/config_bag/value.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_types::config_bag {

using type_erasure::TypeErasedBox;
using type_erasure::TypeId;
using value::Value;

class FrozenLayer;
class CloneableLayer;
class ConfigBag;

namespace detail {
// The store operations of a layer, written once for both kinds: Self boxes every entry through
// its `box` (with the copy operation in a CloneableLayer) and keeps them in its plain layer.
template <class Self>
class StoreOps {
 public:
  template <class S>
  Self& put_directly(typename S::StoredType v) {
    self().plain().put_box(key_of<S>(), Self::box(std::move(v)));
    return self();
  }
  template <class T>
  requires is_single_store<T> Self& store_put(T v) {
    return put_directly<SingleStore<T>>(Value<T>::set(std::move(v)));
  }
  template <class T>
  Self& mark_unset() {
    return put_directly<StoreKind<T>>(StoreKind<T>::StoredType::explicitly_unset(base::type_path<T>()));
  }
  template <class T>
  requires is_single_store<T> Self& store_or_mark_unset(std::optional<T> v) {
    return v ? store_put(std::move(*v)) : mark_unset<T>();
  }
  template <class T>
  requires is_list_store<T> Self& store_append(T item) {
    using Stored = typename ListStore<T>::StoredType;
    if (Stored* stored = self().plain().template get_stored_mut<ListStore<T>>()) {
      if (auto* list = stored->get_mut()) {
        list->push_back(std::move(item));
        return self();
      }
    }
    std::vector<T> list;
    list.push_back(std::move(item));
    return put_directly<ListStore<T>>(Stored::set(std::move(list)));
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};
}  // namespace detail

class Layer : public detail::StoreOps<Layer> {
 public:
  explicit Layer(std::string name) : name_(std::move(name)) {}
  Layer(Layer&&) noexcept = default;
  Layer& operator=(Layer&&) noexcept = default;

  const std::string& name() const { return name_; }
  Layer& set_name(std::string name) {
    name_ = std::move(name);
    return *this;
  }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  FrozenLayer freeze() &&;

  // Reads restricted to this one layer.
  template <class T>
  typename StoreKind<T>::ReturnedType load() const;

  // The stored form of a kind in this layer, or null.
  template <class S>
  const typename S::StoredType* get_stored() const {
    return typed<typename S::StoredType>(find(key_of<S>()));
  }
  template <class S>
  typename S::StoredType* get_stored_mut() {
    TypeErasedBox* box = find_mut(key_of<S>());
    if (box == nullptr) return nullptr;
    auto* v = box->template downcast_mut<typename S::StoredType>();
    if (v == nullptr) base::fatal("typechecked");
    return v;
  }

  void debug_fmt(base::Formatter& f) const;

 private:
  friend class CloneableLayer;
  friend class ConfigBag;
  friend class detail::StoreOps<Layer>;
  friend class detail::StoreOps<CloneableLayer>;
  template <class S>
  friend class ItemIter;

  Layer& plain() { return *this; }
  template <class V>
  static TypeErasedBox box(V v) {
    return TypeErasedBox::new_(std::move(v));
  }

  // One bit per key held (a superset after replacements): most loads look for what a layer does
  // not hold, and this answers them without a scan.
  static constexpr uint64_t bit_of(const TypeId& key) { return uint64_t{1} << (key.lo & 63); }
  const TypeErasedBox* find(const TypeId& key) const {
    if ((keys_ & bit_of(key)) == 0) return nullptr;
    for (const auto& e : items_) {
      if (e.key == key) return &e.box;
    }
    return nullptr;
  }
  TypeErasedBox* find_mut(const TypeId& key) {
    if ((keys_ & bit_of(key)) == 0) return nullptr;
    for (auto& e : items_) {
      if (e.key == key) return &e.box;
    }
    return nullptr;
  }
  template <class Stored>
  static const Stored* typed(const TypeErasedBox* box) {
    if (box == nullptr) return nullptr;
    const Stored* v = box->downcast_ref<Stored>();
    if (v == nullptr) base::fatal("typechecked");
    return v;
  }
  void put_box(const TypeId& key, TypeErasedBox box) {
    if (TypeErasedBox* old = find_mut(key)) {
      *old = std::move(box);
    } else {
      items_.push_back(Entry{key, std::move(box)});
      keys_ |= bit_of(key);
    }
  }

  std::string name_;
  // A layer holds a handful of entries: a scan of whole 128-bit ids beats hashing, and keeps the
  // insertion order for the Debug form.
  struct Entry {
    TypeId key;
    TypeErasedBox box;
  };
  std::vector<Entry> items_;
  uint64_t keys_ = 0;
};

// A read-only layer shared by reference: one frozen layer may sit in many bags at once.
class FrozenLayer {
 public:
  explicit FrozenLayer(Layer layer) : layer_(std::make_shared<const Layer>(std::move(layer))) {}

  const Layer& layer() const { return *layer_; }
  const std::string& name() const { return layer_->name(); }
  template <class T>
  typename StoreKind<T>::ReturnedType load() const {
    return layer_->load<T>();
  }
  bool same_layer(const FrozenLayer& o) const { return layer_ == o.layer_; }

  void debug_fmt(base::Formatter& f) const { f.debug_tuple("FrozenLayer").field(*layer_).finish(); }

  static constexpr std::string_view TYPE_PATH = "klt_tamber_types::config_bag::FrozenLayer";

 private:
  std::shared_ptr<const Layer> layer_;
};

inline FrozenLayer Layer::freeze() && { return FrozenLayer(std::move(*this)); }

// A layer whose every entry can be copied, so the whole layer can be (client configuration builders).
class CloneableLayer : public detail::StoreOps<CloneableLayer> {
 public:
  explicit CloneableLayer(std::string name) : inner_(std::move(name)) {}
  CloneableLayer(const CloneableLayer& o);
  CloneableLayer& operator=(const CloneableLayer& o);
  CloneableLayer(CloneableLayer&&) noexcept = default;
  CloneableLayer& operator=(CloneableLayer&&) noexcept = default;

  const std::string& name() const { return inner_.name(); }
  CloneableLayer& set_name(std::string name) {
    inner_.set_name(std::move(name));
    return *this;
  }
  FrozenLayer freeze() && { return std::move(inner_).freeze(); }
  const Layer& layer() const { return inner_; }

  template <class T>
  typename StoreKind<T>::ReturnedType load() const {
    return inner_.load<T>();
  }

  void debug_fmt(base::Formatter& f) const { f.debug_tuple("CloneableLayer").field(inner_).finish(); }

 private:
  friend class detail::StoreOps<CloneableLayer>;
  Layer& plain() { return inner_; }
  template <class V>
  requires std::is_copy_constructible_v<V>
  static TypeErasedBox box(V v) { return TypeErasedBox::new_with_clone(std::move(v)); }

  Layer inner_;
};

// Walks the layers of a bag (or of one layer) in lookup order and yields the stored form of kind S
// from each layer that holds it.
template <class S>
class ItemIter {
 public:
  using Stored = typename S::StoredType;
  ItemIter(const Layer* head, std::span<const FrozenLayer> frozen) : head_(head), frozen_(frozen) {}

  const Stored* next() {
    constexpr TypeId key = key_of<S>();
    if (head_ != nullptr) {
      const Layer* head = std::exchange(head_, nullptr);
      if (const auto* v = Layer::typed<Stored>(head->find(key))) return v;
    }
    while (!frozen_.empty()) {
      const Layer& layer = frozen_.back().layer();
      frozen_ = frozen_.first(frozen_.size() - 1);
      if (const auto* v = Layer::typed<Stored>(layer.find(key))) return v;
    }
    return nullptr;
  }

 private:
  const Layer* head_;
  std::span<const FrozenLayer> frozen_;
};

template <class T>
typename SingleStore<T>::ReturnedType SingleStore<T>::merge_iter(ItemIter<SingleStore> iter) {
  const StoredType* item = iter.next();
  return item == nullptr ? nullptr : item->get();
}

// Items of a list kind, newest layer first and, within a layer, last appended first; ends at the
// first layer that marks the list unset.
template <class T>
class ListItemIter {
 public:
  explicit ListItemIter(ItemIter<ListStore<T>> inner) : inner_(inner) {}

  const T* next() {
    while (true) {
      if (list_ != nullptr && pos_ > 0) return &(*list_)[--pos_];
      if (done_) return nullptr;
      const auto* stored = inner_.next();
      if (stored == nullptr || stored->is_unset()) {
        done_ = true;
        list_ = nullptr;
        return nullptr;
      }
      list_ = stored->get();
      pos_ = list_->size();
    }
  }

  // All remaining items, copied out in iteration order.
  std::vector<T> collect() {
    std::vector<T> out;
    while (const T* v = next()) out.push_back(*v);
    return out;
  }

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(ListItemIter* it) : it_(it), cur_(it->next()) {}
    const T& operator*() const { return *cur_; }
    iterator& operator++() {
      cur_ = it_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return cur_ == nullptr; }

   private:
    ListItemIter* it_ = nullptr;
    const T* cur_ = nullptr;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  ItemIter<ListStore<T>> inner_;
  const std::vector<T>* list_ = nullptr;
  size_t pos_ = 0;
  bool done_ = false;
};

template <class T>
typename ListStore<T>::ReturnedType ListStore<T>::merge_iter(ItemIter<ListStore> iter) {
  return ListItemIter<T>(iter);
}

template <class T>
typename StoreKind<T>::ReturnedType Layer::load() const {
  using S = StoreKind<T>;
  return S::merge_iter(ItemIter<S>(this, {}));
}

class ConfigBag {
 public:
  ConfigBag() : head_("interceptor_state") {}
  ConfigBag(ConfigBag&&) noexcept = default;
  ConfigBag& operator=(ConfigBag&&) noexcept = default;

  // The call's own writable layer.
  Layer& interceptor_state() { return head_; }
  const Layer& interceptor_state() const { return head_; }
  std::span<const FrozenLayer> frozen_layers() const { return tail_; }

  template <class T>
  typename StoreKind<T>::ReturnedType load() const {
    return sourced_get<StoreKind<T>>();
  }
  template <class S>
  typename S::ReturnedType sourced_get() const {
    return S::merge_iter(ItemIter<S>(&head_, tail_));
  }

  // Mutable access to T in the head layer. A value that only a frozen layer holds is first copied
  // into the head. The search follows load(): head, then newest frozen layer, stopping at an unset
  // marker, so the copy is the value every reader sees.
  template <class T>
  requires is_single_store<T> && std::is_copy_constructible_v<T> T* get_mut() {
    using S = SingleStore<T>;
    if (auto* stored = head_.get_stored_mut<S>()) return stored->get_mut();
    for (auto it = tail_.rbegin(); it != tail_.rend(); ++it) {
      if (const auto* stored = it->layer().get_stored<S>()) {
        const T* v = stored->get();
        if (v == nullptr) return nullptr;
        head_.store_put<T>(T(*v));
        return head_.get_stored_mut<S>()->get_mut();
      }
    }
    return nullptr;
  }

  ConfigBag& push_layer(Layer layer) {
    tail_.push_back(std::move(layer).freeze());
    return *this;
  }
  ConfigBag& push_shared_layer(FrozenLayer layer) {
    tail_.push_back(std::move(layer));
    return *this;
  }

 private:
  Layer head_;
  std::vector<FrozenLayer> tail_;
};

}  // namespace klt_tamber_types::config_bag
