// How a transcript reached the focused application, with its wire and log
// names: below both the text injector that returns it and the recorder outputs
// that carry it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace murmo::platform {

enum class InjectorKind : std::uint8_t { Direct };

// The lower-case name pages and files see: "direct".
std::string_view injector_kind_name(InjectorKind kind);
// The log form, for diagnostics only: "Direct".
std::string_view log_form(InjectorKind kind);

}  // namespace murmo::platform
