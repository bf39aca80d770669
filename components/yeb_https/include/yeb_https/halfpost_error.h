/*
 * Tells apart the ways in which loading the sign-on cookies can fail, so that a missing cookie
 * file gets its own advice while read and parse faults keep their details.
 */
#pragma once
// The error of loading the internal single-sign-on cookie file.

#include <string>
#include <variant>

#include "base/error.h"
#include "base/io_error.h"
#include "base/variant_error.h"
#include "yeb_util/error.h"

namespace yeb_https::halfpost {

struct HalfpostErrorCases {
  struct Dir {
    yeb_util::directories::DirectoryError error;
  };
  struct Io {
    base::IoError error;
  };
  // Also used when stat fails for a reason other than absence.
  struct NoCookie {};
  struct Parse {
    std::string message;
  };
  using Variant = std::variant<Dir, Io, NoCookie, Parse>;
};

class HalfpostError : public base::VariantError<HalfpostErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

}  // namespace yeb_https::halfpost
