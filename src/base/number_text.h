// Numbers as the pages read them in JSON: the shortest digits that read back
// as the same float, in plain decimals from 1e-5 up to below 1e13 (with at
// least one digit after the point) and in exponent form outside, without a
// plus sign or leading zeros ("0.25", "1.0", "1e-7"). Any thread.
#pragma once

#include <string>

namespace murmo::base {

// `value` must be finite.
std::string number_text(float value);

}  // namespace murmo::base
