// Field lists of records: one list per record (key, member, required or not,
// the field's own reader) drives both its strict reader and its compact
// writer, so the two cannot drift apart. Header only; any thread.
//
//   constexpr auto kTeamFields = json::record<Team>("Team",                 // "struct Team"
//       json::required("id", &Team::id),                                    // absent: "missing field `id`"
//       json::field("limit", &Team::limit),                                 // absent: keeps the default
//       json::field("cents", &Team::cents, my_reader));                     // with its own reader
//
//   json::Status read_value(const json::Value& v, Team& out) { return json::read_record(v, out, kTeamFields); }
//   std::string text = json::write_record(team, kTeamFields);              // {"id":1,"limit":null,"cents":5}
//
// json::every_key_once(json::record<...>(...)) also refuses a repeated key that
// is no field (the settings file). (`json` stands for `base::json` here.)
//
// A member that is itself a record (or an optional one) is written with that
// record's list: json::required("team", &Account::team, kTeamFields); nothing
// is null. It is read with its type's read_value, as any other member.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json.h"

namespace murmo::base::json {

// One member of record R of type T. `Nested` is the field list of a
// record-valued member, void for any other.
template <class R, class T, class Nested = void>
struct Field {
  using Record = R;
  std::string_view key;
  T R::*member;
  bool is_required;
  Status (*reader)(const Value&, T&) = nullptr;  // nullptr: the type's read_value
  const Nested* nested = nullptr;
};

template <class R, class... F>
struct Fields {
  std::string_view name;  // as in "struct <name>"
  std::tuple<F...> list;
  bool every_key_once = false;  // a repeated key fails also when it is no field
};

template <class R, class... F>
constexpr Fields<R, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Record, R> && ...), "every field must be a member of the record");
  static_assert(sizeof...(F) <= RecordReader::kMaxFields, "too many fields for one record");
  return Fields<R, F...>{name, std::tuple<F...>(fields...)};
}

// The same list, refusing a repeated key also when it is no field.
template <class R, class... F>
constexpr Fields<R, F...> every_key_once(Fields<R, F...> fields) {
  fields.every_key_once = true;
  return fields;
}

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, true};
}
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member, false};
}
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member,
                            Status (*reader)(const Value&, std::type_identity_t<T>&)) {
  return {key, member, false, reader};
}
template <class R, class T, class Nested>
constexpr Field<R, T, Nested> required(std::string_view key, T R::*member, const Nested& nested) {
  return {key, member, true, nullptr, &nested};
}
template <class R, class T, class Nested>
constexpr Field<R, T, Nested> field(std::string_view key, T R::*member, const Nested& nested) {
  return {key, member, false, nullptr, &nested};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class T, class Nested>
void read_field(RecordReader& r, R& out, const Field<R, T, Nested>& f) {
  T& member = out.*(f.member);
  if (f.reader != nullptr) {
    if (f.is_required) {
      r.required(f.key, member, f.reader);
    } else {
      r.field(f.key, member, f.reader);
    }
  } else if (f.is_required) {
    r.required(f.key, member);
  } else {
    r.field(f.key, member);
  }
}

}  // namespace detail

// Reads `out` by its field list, with RecordReader's rules and texts.
template <class R, class... F>
Status read_record(const Value& v, R& out, const Fields<R, F...>& fields) {
  RecordReader r(v, fields.name, sizeof...(F));
  if (fields.every_key_once) r.every_key_once();
  std::apply([&](const auto&... f) { (detail::read_field(r, out, f), ...); }, fields.list);
  return r.finish();
}

template <class R, class... F>
void write_record(std::string& out, const R& value, const Fields<R, F...>& fields);

namespace detail {

template <class R, class T, class Nested>
void write_field(ObjectWriter& w, std::string& out, const R& value, const Field<R, T, Nested>& f) {
  const T& member = value.*(f.member);
  if constexpr (std::is_void_v<Nested>) {
    w.field(f.key, member);
  } else if constexpr (IsOptional<T>::value) {
    write_key(out, f.key);
    if (member) {
      write_record(out, *member, *f.nested);
    } else {
      out += "null";
    }
  } else {
    write_key(out, f.key);
    write_record(out, member, *f.nested);
  }
}

}  // namespace detail

// Appends `value` as a compact object, its fields in list order; nothing is null.
template <class R, class... F>
void write_record(std::string& out, const R& value, const Fields<R, F...>& fields) {
  ObjectWriter w(out);
  std::apply([&](const auto&... f) { (detail::write_field(w, out, value, f), ...); }, fields.list);
  w.close();
}

template <class R, class... F>
std::string write_record(const R& value, const Fields<R, F...>& fields) {
  std::string out;
  write_record(out, value, fields);
  return out;
}

}  // namespace murmo::base::json
