#pragma once
// The phase of one operation invocation.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/debug.h"

namespace klt_tamber_runtime_api::client::interceptors::context {

enum class Phase : uint8_t {
  BeforeSerialization,
  Serialization,
  BeforeTransmit,
  Transmit,
  BeforeDeserialization,
  Deserialization,
  AfterDeserialization,
};

inline constexpr std::array<std::string_view, 7> PHASE_NAMES{
    "BeforeSerialization",   "Serialization",   "BeforeTransmit",      "Transmit",
    "BeforeDeserialization", "Deserialization", "AfterDeserialization"};

constexpr std::string_view phase_name(Phase p) { return PHASE_NAMES[static_cast<size_t>(p)]; }
inline void debug_fmt(base::Formatter& f, Phase p) { f.write(phase_name(p)); }

}  // namespace klt_tamber_runtime_api::client::interceptors::context
