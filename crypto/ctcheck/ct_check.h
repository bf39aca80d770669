// Shared pieces of the constant-time check. Each family of routines keeps its checks in a file of its
// own in this folder and registers them with CT_CHECK; main runs every registered check.
#pragma once

#include <stddef.h>

namespace ctcheck {

// Marks bytes as secret (undefined to memcheck) or as public again.
void secret(void *p, size_t n);
void declassify(void *p, size_t n);

// A check returns its number of functional failures.
using Check = int (*)();
struct Register {
  Register(const char *name, Check check);
};

}  // namespace ctcheck

#define CT_CHECK(name)                                                \
  static int name();                                                  \
  static const ::ctcheck::Register name##_registration(#name, &name); \
  static int name()
