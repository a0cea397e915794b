// Reads the body of a cpp-httplib request as it arrives: a multipart form into
// its parts in the order they were sent, any other body as one text. For the
// local service and the tests' HTTP server, on their handler threads.
#pragma once

#include <string>
#include <vector>

namespace httplib {
struct Request;
class ContentReader;
}  // namespace httplib

namespace murmo::http_form {

struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RequestBody {
  std::string raw;              // empty for a multipart form
  std::vector<FormPart> parts;  // a multipart form's parts, in order
};

RequestBody read_body(const httplib::Request& req, const httplib::ContentReader& reader);

}  // namespace murmo::http_form
