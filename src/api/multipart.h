// A multipart/form-data request body (the segment upload's form). Built and
// used up on one thread; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmo::api {

// A multipart/form-data body with a random boundary.
class MultipartForm {
 public:
  MultipartForm();
  // A part with a file name (may be empty for none) and an optional content type.
  MultipartForm& file(std::string_view name, std::string_view filename, std::string_view content_type,
                      std::string_view bytes);
  MultipartForm& text(std::string_view name, std::string_view value);

  std::string content_type() const;
  // The whole encoded body, closing delimiter included; the form is used up.
  std::string finish() &&;

 private:
  void part_header(std::string_view name, std::optional<std::string_view> filename,
                   std::optional<std::string_view> content_type);
  std::string boundary_;
  std::string body_;
};

}  // namespace murmo::api
