// Random bytes from the kernel and random (version 4) UUIDs made of them.
// Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace murmo::base {

// Fills `out` with `n` bytes from getrandom(2), or from the library's device
// source on kernels without it.
void fill_random(unsigned char* out, std::size_t n);

// "1b4e28ba-2fa1-41d2-883f-0016d3cca427": lower case, version 4, RFC 4122 variant.
std::string random_uuid();

}  // namespace murmo::base
