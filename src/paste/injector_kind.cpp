/*
 * Maps each injector kind to its wire name and its log name through one table; a kind missing from
 * the table falls back to the first row's names.
 */
#include "paste/injector_kind.h"

namespace murmo::paste {
namespace {

struct Names {
  InjectorKind kind;
  std::string_view wire;
  std::string_view log;
};
constexpr Names kNames[] = {
    {InjectorKind::Direct, "direct", "Direct"},
};

const Names& names_of(InjectorKind kind) {
  for (const auto& n : kNames)
    if (n.kind == kind) return n;
  return kNames[0];
}

}  // namespace

std::string_view injector_kind_name(InjectorKind kind) { return names_of(kind).wire; }
std::string_view log_form(InjectorKind kind) { return names_of(kind).log; }

}  // namespace murmo::paste
