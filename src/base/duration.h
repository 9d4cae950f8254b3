// Duration text in both directions, in the compact unit form used by every
// message and option: 30m0s, 1h2m3.5s, 2.5s, 250ms, 1.5µs, 0s.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace trovane::base {

using Duration = std::chrono::nanoseconds;

// ParseDuration reads an optional sign and one or more decimal numbers each
// with a unit (h, m, s, ms, us, µs, ns); a bare "0" is allowed. Errors read
// "invalid duration \"x\"", "missing unit in duration \"x\"",
// "unknown unit \"u\" in duration \"x\"".
Expected<Duration> ParseDuration(std::string_view text);

// FormatDuration writes d in compact unit form.
std::string FormatDuration(Duration d);

// Round rounds d to the nearest multiple of unit (halfway away from zero).
Duration Round(Duration d, Duration unit);

}  // namespace trovane::base
