#pragma once
// Scalar types shared by every runtime signature.
#include <cstdint>

namespace VESK {

using MillisecondTime = double;        // engine time; n frames at sr advance it by 1000 / sr * n
using ParameterIndex = std::uint64_t;  // a patcher's own parameters first, then its subpatchers'
using ParameterValue = double;
using ClockId = std::int64_t;
using DataRefIndex = std::int64_t;
using MessageTag = std::uint32_t;      // StringHasher value of a message or object name
using Index = std::uint64_t;           // counts: parameters, ports, channels, block sizes
using SampleValue = double;
using u8 = std::uint8_t;

// All bits set: "no parameter".
constexpr ParameterIndex INVALID_INDEX = static_cast<ParameterIndex>(-1);

enum class TransportState : std::int32_t { Stopped = 0, Playing = 1 };

} // namespace VESK
