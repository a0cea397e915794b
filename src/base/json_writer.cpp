/*
 * Appends JSON text to a string owned by the caller. write_string() escapes, and write_key()
 * decides from the last byte already written whether a comma is needed. ObjectWriter brackets the
 * members between '{' and '}', dump() hands values to nlohmann, and pretty() re-indents compact
 * text without parsing it.
 */
#include "base/json_writer.h"

#include <fmt/format.h>

#include "base/text_escape.h"
#include "base/utf8.h"

namespace murmo::base::json {
namespace {

constexpr base::ShortEscape kEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A negative depth from an unbalanced closer is treated as 0, so the cast to size_t cannot produce
// a huge indent.
void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth < 0 ? 0 : depth) * 2, ' ');
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = base::utf8::sequence_length(text.substr(i));
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    if (!base::append_short_escape(out, kEscapes, static_cast<char>(c))) {
      if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    ++i;
  }
  out += '"';
}

void write_key(std::string& out, std::string_view key) {
  // No comma goes after '{', and none into an empty string; after a closing '}' of a nested record
  // one does.
  if (!out.empty() && out.back() != '{') out += ',';
  write_string(out, key);
  out += ':';
}

void write_bool_field(std::string& out, std::string_view key, bool value) {
  write_key(out, key);
  out += value ? "true" : "false";
}

void write_u64_field(std::string& out, std::string_view key, std::uint64_t value) {
  write_key(out, key);
  out += fmt::format("{}", value);
}

void write_i64_field(std::string& out, std::string_view key, std::int64_t value) {
  write_key(out, key);
  out += fmt::format("{}", value);
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) {
  out_ += '{';
}

ObjectWriter& ObjectWriter::field(std::string_view key, std::string_view value) {
  write_key(out_, key);
  write_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, bool value) {
  write_bool_field(out_, key, value);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, double value) {
  write_key(out_, key);
  out_ += dump(Json(value));
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, const std::vector<std::string>& values) {
  write_key(out_, key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_ += ',';
    write_string(out_, values[i]);
  }
  out_ += ']';
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view key, const Json& value) {
  write_key(out_, key);
  out_ += dump(value);
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view key) {
  write_key(out_, key);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json_text) {
  write_key(out_, key);
  out_ += json_text;
  return *this;
}

// closed_ makes a second close() add nothing.
void ObjectWriter::close() {
  if (!closed_) out_ += '}';
  closed_ = true;
}

std::string dump(const Json& value) {
  // Indent -1 gives the compact form, and the replace handler substitutes U+FFFD for invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Tracks whether it is inside a string, so that brackets, commas and colons inside strings are
// copied as they are. The `escaped` flag keeps \" from ending the string. White space outside
// strings is dropped. Example {"a":[1,2]} becomes one member per line, with 1 and 2 at four
// spaces.
std::string pretty(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        out += c;
        // Only a closer right after the opener keeps the container on one line.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newline(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        newline(out, --depth);
        out += c;
        break;
      case ',':
        out += ',';
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        if (!is_json_space(c)) out += c;
    }
  }
  return out;
}

}  // namespace murmo::base::json
