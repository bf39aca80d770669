#pragma once
// Owned boxes for a value or an error of any type. A box keeps the value's 128-bit type id, its
// Debug form and, when asked for, a copy operation; the value comes back out only by naming its
// type. The operations live in one static table per stored type, so a box is two words.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/result.h"
#include "base/type_id.h"

namespace klt_tamber_types::type_erasure {

using base::TypeId;

// FNV-1a over a sequence of text pieces, identical to base::TypeId::of_path over their
// concatenation, so generic stored forms (Value<T>, lists) get ids from their parts' paths.
class TypePathHasher {
 public:
  constexpr TypePathHasher& feed(std::string_view piece) {
    for (char c : piece) {
      h_ ^= static_cast<unsigned char>(c);
      h_ *= PRIME;
    }
    return *this;
  }
  constexpr TypeId finish() const {
    return TypeId{static_cast<uint64_t>(h_ >> 64), static_cast<uint64_t>(h_)};
  }

 private:
  static constexpr unsigned __int128 PRIME =
      (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
  unsigned __int128 h_ =
      (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
};

// How a type feeds its path into the hasher. The default uses the declared TYPE_PATH (base/type_id.h);
// generic containers specialise it to combine their parameters' paths.
template <class T>
struct TypeIdOf;
template <base::HasTypePath T>
struct TypeIdOf<T> {
  static constexpr void feed(TypePathHasher& h) { h.feed(base::type_path<T>()); }
};

template <class T>
concept Identified = requires(TypePathHasher& h) {
  TypeIdOf<T>::feed(h);
};

template <class T>
constexpr TypeId type_id_of() {
  TypePathHasher h;
  TypeIdOf<T>::feed(h);
  return h.finish();
}

// The id as a constant, so no lookup ever hashes a path at run time.
template <class T>
inline constexpr TypeId TYPE_ID = type_id_of<T>();

template <class T>
struct TypeIdOf<std::vector<T>> {
  static constexpr void feed(TypePathHasher& h) {
    h.feed("std::vector<");
    TypeIdOf<T>::feed(h);
    h.feed(">");
  }
};

// What a box can hold: it is identified, movable and has a Debug form.
template <class T>
concept Boxable = Identified<T> && std::is_move_constructible_v<T> &&
    requires(const T& v, base::Formatter& f) {
  f.debug(v);
};

namespace detail {
// What both boxes are: one owned value of a type fixed at construction and that type's operation
// table (id, release, Debug and the box's own operations), two words in all.
template <class Table>
class Cell {
 public:
  Cell(void* value, const Table* ops) : value_(value), ops_(ops) {}
  Cell(Cell&& o) noexcept : value_(std::exchange(o.value_, nullptr)), ops_(o.ops_) {}
  Cell& operator=(Cell&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = std::exchange(o.value_, nullptr);
      ops_ = o.ops_;
    }
    return *this;
  }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  ~Cell() { reset(); }

  const Table& ops() const noexcept { return *ops_; }
  const void* value() const noexcept { return value_; }
  template <class T>
  bool holds() const noexcept {
    return value_ != nullptr && ops_->id == TYPE_ID<T>;
  }
  template <class T>
  const T* get() const noexcept {
    return holds<T>() ? static_cast<const T*>(value_) : nullptr;
  }
  template <class T>
  T* get_mut() noexcept {
    return holds<T>() ? static_cast<T*>(value_) : nullptr;
  }
  // The value as an owned T; the caller has checked holds<T>().
  template <class T>
  T take() {
    T* p = static_cast<T*>(std::exchange(value_, nullptr));
    T out(std::move(*p));
    delete p;
    return out;
  }
  void debug_value(base::Formatter& f) const { ops_->debug(value_, ops_->id, f); }

 private:
  void reset() noexcept {
    if (value_ != nullptr) ops_->destroy(std::exchange(value_, nullptr));
  }
  void* value_;
  const Table* ops_;
};

// The first entries of both boxes' operation tables.
struct CommonOps {
  TypeId id;
  void (*destroy)(void*) noexcept;
  void (*debug)(const void*, TypeId, base::Formatter&);
};

// The operations every stored type has: release and Debug (which checks the type first, with the
// box's own fatal text).
template <class T, const char* CHECK>
struct BaseOps {
  static void destroy(void* p) noexcept { delete static_cast<T*>(p); }
  static void debug(const void* p, TypeId id, base::Formatter& f) {
    if (id != TYPE_ID<T>) base::fatal(CHECK);
    f.debug(*static_cast<const T*>(p));
  }
  static constexpr CommonOps COMMON{TYPE_ID<T>, &destroy, &debug};
};

// Taking the value back out, the same for both boxes: Self keeps its value in `cell_`.
template <class Self>
class Downcasts {
 public:
  // The value as an owned T, or the box itself, untouched, when it holds another type.
  template <class T>
  base::Result<T, Self> downcast() && {
    Self& self = static_cast<Self&>(*this);
    if (!self.cell_.template holds<T>()) return base::Result<T, Self>(base::unexpect, std::move(self));
    return self.cell_.template take<T>();
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return static_cast<const Self&>(*this).cell_.template get<T>();
  }
};

inline constexpr char TYPE_CHECKED[] = "type-checked";
inline constexpr char TYPECHECKED[] = "typechecked";
}  // namespace detail

class TypeErasedBox : public detail::Downcasts<TypeErasedBox> {
 public:
  template <Boxable T>
  static TypeErasedBox new_(T value) {
    return TypeErasedBox(new T(std::move(value)), &Ops<T, false>::TABLE);
  }
  template <Boxable T>
  requires std::is_copy_constructible_v<T>
  static TypeErasedBox new_with_clone(T value) {
    return TypeErasedBox(new T(std::move(value)), &Ops<T, true>::TABLE);
  }

  template <class T>
  T* downcast_mut() noexcept {
    return cell_.get_mut<T>();
  }

  std::optional<TypeErasedBox> try_clone() const {
    if (cell_.ops().clone == nullptr) return std::nullopt;
    return cell_.ops().clone(cell_.value(), cell_.ops().id);
  }

  TypeId type_id() const noexcept { return cell_.ops().id; }
  bool is_cloneable() const noexcept { return cell_.ops().clone != nullptr; }

  void debug_fmt(base::Formatter& f) const {
    f.write("TypeErasedBox[");
    f.write(is_cloneable() ? "Clone" : "!Clone");
    f.write("]:");
    cell_.debug_value(f);
  }

 private:
  struct Table : detail::CommonOps {
    TypeErasedBox (*clone)(const void*, TypeId);  // null: no copy operation
  };

  template <class T, bool CLONE>
  struct Ops : detail::BaseOps<T, detail::TYPE_CHECKED> {
    static TypeErasedBox clone(const void* p, TypeId id) {
      if (id != TYPE_ID<T>) base::fatal("typechecked");
      if constexpr (CLONE) {
        return new_with_clone<T>(T(*static_cast<const T*>(p)));
      } else {
        base::fatal("typechecked");
      }
    }
    static constexpr Table TABLE{Ops::COMMON, CLONE ? &clone : nullptr};
  };

  friend class detail::Downcasts<TypeErasedBox>;
  TypeErasedBox(void* value, const Table* ops) : cell_(value, ops) {}

  detail::Cell<Table> cell_;
};

// What an erased error can hold: a boxable type that is an error.
template <class E>
concept ErasableError = Boxable<E> && std::is_base_of_v<base::Error, E>;

// The twin of the box for errors: no copy operation; display and source are the stored error's own,
// so the erased error is no extra link in a chain of causes.
class TypeErasedError : public base::Error, public detail::Downcasts<TypeErasedError> {
 public:
  template <ErasableError E>
  static TypeErasedError new_(E value) {
    return TypeErasedError(new E(std::move(value)), &Ops<E>::TABLE);
  }

  TypeErasedError(TypeErasedError&&) noexcept = default;
  TypeErasedError& operator=(TypeErasedError&&) noexcept = default;
  ~TypeErasedError() override = default;

  TypeId type_id() const noexcept { return cell_.ops().id; }
  // The stored value seen through the error interface.
  const base::Error& as_error() const { return cell_.ops().as_error(cell_.value(), cell_.ops().id); }

  std::string display() const override { return as_error().display(); }
  const base::Error* source() const override { return as_error().source(); }
  void debug_fmt(base::Formatter& f) const override {
    f.write("TypeErasedError:");
    cell_.debug_value(f);
  }

 private:
  struct Table : detail::CommonOps {
    const base::Error& (*as_error)(const void*, TypeId);
  };
  template <class E>
  struct Ops : detail::BaseOps<E, detail::TYPECHECKED> {
    static const base::Error& as_error(const void* p, TypeId id) {
      if (id != TYPE_ID<E>) base::fatal("typechecked");
      return *static_cast<const E*>(p);
    }
    static constexpr Table TABLE{Ops::COMMON, &as_error};
  };

  friend class detail::Downcasts<TypeErasedError>;
  TypeErasedError(void* value, const Table* ops) : cell_(value, ops) {}

  detail::Cell<Table> cell_;
};

}  // namespace klt_tamber_types::type_erasure
