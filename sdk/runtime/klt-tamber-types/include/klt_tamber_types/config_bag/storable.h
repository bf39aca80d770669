#pragma once
// Store kinds: how a value type is kept in a layer and what reading the bag gives back.
//   SingleStore<T>: one Value<T> per layer; the newest layer holding the key decides.
//   ListStore<T>:   one Value<vector<T>> per layer; a read walks every layer, newest first,
//                   each list from its last item, until an unset marker.
// A type picks its kind with a member `using StoreKind = ListStore<T>;` (SingleStore when absent)
// or a specialisation of StoreKindOf. Other kinds (merging all layers) define StoredType,
// ReturnedType and a static merge_iter(ItemIter<Self>).

#include <type_traits>
#include <vector>

#include "klt_tamber_types/config_bag/value.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_types::config_bag {

template <class S>
class ItemIter;

template <class T>
struct SingleStore {
  using ValueType = T;
  using StoredType = value::Value<T>;
  using ReturnedType = const T*;
  static ReturnedType merge_iter(ItemIter<SingleStore> iter);
};

template <class T>
class ListItemIter;

template <class T>
struct ListStore {
  using ValueType = T;
  using StoredType = value::Value<std::vector<T>>;
  using ReturnedType = ListItemIter<T>;
  static ReturnedType merge_iter(ItemIter<ListStore> iter);
};

template <class T>
struct StoreKindOf {
  using type = SingleStore<T>;
};
template <class T>
requires requires { typename T::StoreKind; }
struct StoreKindOf<T> {
  using type = typename T::StoreKind;
};

template <class T>
using StoreKind = typename StoreKindOf<T>::type;

template <class T>
inline constexpr bool is_single_store = std::is_same_v<StoreKind<T>, SingleStore<T>>;
template <class T>
inline constexpr bool is_list_store = std::is_same_v<StoreKind<T>, ListStore<T>>;

// The key of a store kind: the type id of its stored form.
template <class S>
constexpr type_erasure::TypeId key_of() {
  return type_erasure::TYPE_ID<typename S::StoredType>;
}

}  // namespace klt_tamber_types::config_bag
