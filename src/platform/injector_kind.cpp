/*
 * Both functions read the single table below, whose one entry pairs Direct with its wire form and
 * its log form; each function returns one of the two columns.
 */
#include "platform/injector_kind.h"

#include "base/enum_names.h"

namespace murmo::platform {
namespace {

constexpr base::EnumName<InjectorKind> kNames[] = {
    {InjectorKind::Direct, "direct", "Direct"},
};

}  // namespace

std::string_view injector_kind_name(InjectorKind kind) {
  return base::enum_name(kNames, kind, InjectorKind::Direct).wire;
}
std::string_view log_form(InjectorKind kind) {
  return base::enum_name(kNames, kind, InjectorKind::Direct).log;
}

}  // namespace murmo::platform
