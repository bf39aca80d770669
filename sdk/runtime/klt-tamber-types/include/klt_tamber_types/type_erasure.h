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

class TypeErasedBox {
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

  TypeErasedBox(TypeErasedBox&& o) noexcept : value_(std::exchange(o.value_, nullptr)), ops_(o.ops_) {}
  TypeErasedBox& operator=(TypeErasedBox&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = std::exchange(o.value_, nullptr);
      ops_ = o.ops_;
    }
    return *this;
  }
  TypeErasedBox(const TypeErasedBox&) = delete;
  TypeErasedBox& operator=(const TypeErasedBox&) = delete;
  ~TypeErasedBox() { reset(); }

  // The value as an owned T, or the box itself, untouched, when it holds another type.
  template <class T>
  base::Result<T, TypeErasedBox> downcast() && {
    if (!holds<T>()) return base::Result<T, TypeErasedBox>(base::unexpect, std::move(*this));
    T* p = static_cast<T*>(std::exchange(value_, nullptr));
    T out(std::move(*p));
    delete p;
    return out;
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return holds<T>() ? static_cast<const T*>(value_) : nullptr;
  }
  template <class T>
  T* downcast_mut() noexcept {
    return holds<T>() ? static_cast<T*>(value_) : nullptr;
  }

  std::optional<TypeErasedBox> try_clone() const {
    if (ops_->clone == nullptr) return std::nullopt;
    return ops_->clone(value_, ops_->id);
  }

  TypeId type_id() const noexcept { return ops_->id; }
  bool is_cloneable() const noexcept { return ops_->clone != nullptr; }

  void debug_fmt(base::Formatter& f) const {
    f.write("TypeErasedBox[");
    f.write(ops_->clone != nullptr ? "Clone" : "!Clone");
    f.write("]:");
    ops_->debug(value_, ops_->id, f);
  }

 private:
  struct Table {
    TypeId id;
    void (*destroy)(void*) noexcept;
    void (*debug)(const void*, TypeId, base::Formatter&);
    TypeErasedBox (*clone)(const void*, TypeId);  // null: no copy operation
  };

  template <class T, bool CLONE>
  struct Ops {
    static void destroy(void* p) noexcept { delete static_cast<T*>(p); }
    static void debug(const void* p, TypeId id, base::Formatter& f) {
      if (id != TYPE_ID<T>) base::fatal("type-checked");
      f.debug(*static_cast<const T*>(p));
    }
    static TypeErasedBox clone(const void* p, TypeId id) {
      if (id != TYPE_ID<T>) base::fatal("typechecked");
      if constexpr (CLONE) {
        return new_with_clone<T>(T(*static_cast<const T*>(p)));
      } else {
        base::fatal("typechecked");
      }
    }
    static constexpr Table TABLE{TYPE_ID<T>, &destroy, &debug, CLONE ? &clone : nullptr};
  };

  TypeErasedBox(void* value, const Table* ops) : value_(value), ops_(ops) {}

  template <class T>
  bool holds() const noexcept {
    return value_ != nullptr && ops_->id == TYPE_ID<T>;
  }
  void reset() noexcept {
    if (value_ != nullptr) ops_->destroy(std::exchange(value_, nullptr));
  }

  void* value_;
  const Table* ops_;
};

// What an erased error can hold: a boxable type that is an error.
template <class E>
concept ErasableError = Boxable<E> && std::is_base_of_v<base::Error, E>;

// The twin of the box for errors: no copy operation; display and source are the stored error's own,
// so the erased error is no extra link in a chain of causes.
class TypeErasedError : public base::Error {
 public:
  template <ErasableError E>
  static TypeErasedError new_(E value) {
    return TypeErasedError(new E(std::move(value)), &Ops<E>::TABLE);
  }

  TypeErasedError(TypeErasedError&& o) noexcept : value_(std::exchange(o.value_, nullptr)), ops_(o.ops_) {}
  TypeErasedError& operator=(TypeErasedError&& o) noexcept {
    if (this != &o) {
      reset();
      value_ = std::exchange(o.value_, nullptr);
      ops_ = o.ops_;
    }
    return *this;
  }
  TypeErasedError(const TypeErasedError&) = delete;
  TypeErasedError& operator=(const TypeErasedError&) = delete;
  ~TypeErasedError() override { reset(); }

  template <class E>
  base::Result<E, TypeErasedError> downcast() && {
    if (!holds<E>()) return base::Result<E, TypeErasedError>(base::unexpect, std::move(*this));
    E* p = static_cast<E*>(std::exchange(value_, nullptr));
    E out(std::move(*p));
    delete p;
    return out;
  }
  template <class E>
  const E* downcast_ref() const noexcept {
    return holds<E>() ? static_cast<const E*>(value_) : nullptr;
  }

  TypeId type_id() const noexcept { return ops_->id; }
  // The stored value seen through the error interface.
  const base::Error& as_error() const { return ops_->as_error(value_, ops_->id); }

  std::string display() const override { return as_error().display(); }
  const base::Error* source() const override { return as_error().source(); }
  void debug_fmt(base::Formatter& f) const override {
    f.write("TypeErasedError:");
    ops_->debug(value_, ops_->id, f);
  }

 private:
  struct Table {
    TypeId id;
    void (*destroy)(void*) noexcept;
    void (*debug)(const void*, TypeId, base::Formatter&);
    const base::Error& (*as_error)(const void*, TypeId);
  };
  template <class E>
  struct Ops {
    static void destroy(void* p) noexcept { delete static_cast<E*>(p); }
    static void debug(const void* p, TypeId id, base::Formatter& f) {
      if (id != TYPE_ID<E>) base::fatal("typechecked");
      f.debug(*static_cast<const E*>(p));
    }
    static const base::Error& as_error(const void* p, TypeId id) {
      if (id != TYPE_ID<E>) base::fatal("typechecked");
      return *static_cast<const E*>(p);
    }
    static constexpr Table TABLE{TYPE_ID<E>, &destroy, &debug, &as_error};
  };

  TypeErasedError(void* value, const Table* ops) : value_(value), ops_(ops) {}
  template <class E>
  bool holds() const noexcept {
    return value_ != nullptr && ops_->id == TYPE_ID<E>;
  }
  void reset() noexcept {
    if (value_ != nullptr) ops_->destroy(std::exchange(value_, nullptr));
  }

  void* value_;
  const Table* ops_;
};

}  // namespace klt_tamber_types::type_erasure
