// Types the UTF-8 text of a file with the XTest keyboard from a process of
// its own, so that a test can type as the first text of a fresh process:
// type_text FILE. Exits 0 once typed, 1 with the error on standard error.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/x11_keyboard.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: type_text FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto keyboard = murmo::platform::open_x11_keyboard();
  if (!keyboard) {
    std::fprintf(stderr, "%s\n", keyboard.error().chain().c_str());
    return 1;
  }
  if (auto typed = (*keyboard)->type_text(text); !typed) {
    std::fprintf(stderr, "%s\n", typed.error().chain().c_str());
    return 1;
  }
  return 0;
}
