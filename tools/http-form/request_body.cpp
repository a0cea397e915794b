/*
 * Collects a streamed body: multipart headers each open a new part that later chunks fill, and
 * other bodies accumulate in raw.
 */
#include "request_body.h"

#include <httplib.h>

namespace murmo::http_form {

RequestBody read_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  RequestBody body;
  if (req.is_multipart_form_data()) {
    reader(
        [&](const httplib::MultipartFormData& f) {
          body.parts.push_back(FormPart{f.name, f.filename, f.content_type, ""});
          return true;
        },
        [&](const char* data, std::size_t len) {
          // Chunks fill the part whose header came last; returning true keeps reading.
          body.parts.back().content.append(data, len);
          return true;
        });
  } else {
    reader([&](const char* data, std::size_t len) {
      body.raw.append(data, len);
      return true;
    });
  }
  return body;
}

}  // namespace murmo::http_form
