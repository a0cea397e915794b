/*
 * Builds a multipart/form-data body as one string. The constructor picks a random boundary, and
 * file and text each append a part through part_header. content_type gives the header value that
 * names the boundary, and finish appends the closing delimiter and hands over the string.
 */
#include "api/multipart.h"

#include <fmt/format.h>

#include <random>

namespace murmo::api {

MultipartForm::MultipartForm() {
  std::random_device rd;
  // Four values from std::random_device, each written as eight hex digits and joined by dashes, 35
  // characters in all.
  boundary_ = fmt::format("{:08x}-{:08x}-{:08x}-{:08x}", rd(), rd(), rd(), rd());
}

namespace {
// Quoted-string form of a part header parameter, as browsers write it.
std::string quote_param(std::string_view v) {
  std::string out;
  for (char c : v) {
    // Percent-encoding the quote, CR and LF stops a name from ending the quoted string or the
    // header line; for example, a"b becomes a%22b.
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

void MultipartForm::part_header(std::string_view name, std::optional<std::string_view> filename,
                                std::optional<std::string_view> content_type) {
  body_ += "--" + boundary_ + "\r\n";
  body_ += "Content-Disposition: form-data; name=\"" + quote_param(name) + "\"";
  if (filename) body_ += "; filename=\"" + quote_param(*filename) + "\"";
  body_ += "\r\n";
  if (content_type) body_ += "Content-Type: " + std::string(*content_type) + "\r\n";
  body_ += "\r\n";
}

MultipartForm& MultipartForm::file(std::string_view name, std::string_view filename, std::string_view content_type,
                                   std::string_view bytes) {
  // An empty file name or type leaves out that parameter or header.
  part_header(name, filename.empty() ? std::nullopt : std::optional(filename),
              content_type.empty() ? std::nullopt : std::optional(content_type));
  body_.append(bytes);
  body_ += "\r\n";
  return *this;
}

MultipartForm& MultipartForm::text(std::string_view name, std::string_view value) {
  part_header(name, std::nullopt, std::nullopt);
  body_.append(value);
  body_ += "\r\n";
  return *this;
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

// Rvalue-qualified, so it is called as std::move(form).finish().
std::string MultipartForm::finish() && {
  body_ += "--" + boundary_ + "--\r\n";
  return std::move(body_);
}

}  // namespace murmo::api
