// Build-time tool: decodes the tray's PNG images into straight RGBA rows and
// writes them as a source of the tray handlers, so the program never decodes
// an image at run time.
//
//   embed-icons <output.cpp> <function>=<file.png>...
//
// The output is rewritten only when its content changes.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Pixels in straight RGBA, four bytes each, rows top to bottom with no padding, so rgba holds
// width × height × 4 bytes.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgba;
};

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reading to the end of the file sets eof and fail, so only bad marks a real read error.
  return !in.bad();
}

bool decode(const std::string& png, Image& out, std::string& why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On failure libpng puts its reason in image.message, which is copied before the image is freed.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    why = image.message;
    png_image_free(&image);
    return false;
  }
  // Set before sizing, so PNG_IMAGE_SIZE counts four bytes a pixel and finish_read converts any
  // source colour type to this format.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 asks for tightly packed rows, and no background is passed because alpha is kept.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    why = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means a bad command line; 1 means a file that cannot be read, decoded or
  // written.
  if (argc < 3) {
    std::fprintf(stderr, "usage: embed-icons <output.cpp> <function>=<file.png>...\n");
    return 2;
  }
  std::ostringstream src;
  src << "// Generated from icons/ by tools/embed-icons.\n"
         "#include \"commands/tray_images.h\"\n\n"
         "#include <cstdint>\n#include <iterator>\n\n"
         "namespace murmo::commands::tray_images {\n";
  // Splits at the first '=', so a path may contain one: name=icons/a=b.png gives the function name
  // and the path icons/a=b.png.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "embed-icons: %s is not <function>=<file.png>\n", arg.c_str());
      return 2;
    }
    const std::string name = arg.substr(0, eq);
    const std::string path = arg.substr(eq + 1);
    std::string png, why;
    Image image;
    if (!read_file(path, png)) {
      std::fprintf(stderr, "embed-icons: cannot read %s\n", path.c_str());
      return 1;
    }
    if (!decode(png, image, why)) {
      std::fprintf(stderr, "embed-icons: %s: %s\n", path.c_str(), why.c_str());
      return 1;
    }
    // Bytes are written as decimals, sixteen to a line, inside an anonymous namespace so each
    // array stays local to the generated file.
    src << "\nnamespace {\nconst std::uint8_t k_" << name << "[] = {";
    for (std::size_t b = 0; b < image.rgba.size(); ++b) {
      src << (b % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(image.rgba[b]) << ",";
    }
    src << "\n};\n}  // namespace\n\n"
        << "const platform::TrayImage& " << name
        << "() {\n"
        // Never destroyed: the output pump's thread may still read it while the process exits.
        << "  static const auto* image = new platform::TrayImage{" << image.width << ", " << image.height
        << ", {std::begin(k_" << name << "), std::end(k_" << name << ")}};\n"
        << "  return *image;\n}\n";
  }
  src << "\n}  // namespace murmo::commands::tray_images\n";

  const std::string text = src.str();
  std::string old;
  // An identical output is left untouched, so its timestamp does not trigger a rebuild.
  if (read_file(argv[1], old) && old == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close because close flushes, so late write errors show here.
  if (!out) {
    std::fprintf(stderr, "embed-icons: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
