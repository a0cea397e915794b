// A window of plain Xlib (no toolkit, no xkbcommon) that records what is
// typed into it, for the typing tests: it takes up a changed keyboard map the
// way such programs do, with XRefreshKeyboardMapping on MappingNotify and
// XLookupString on each KeyPress. xlib_sink OUT WID appends the characters to
// OUT as UTF-8 as they arrive and, once the window is mapped, writes its X
// window id to WID.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What a key press types: Unicode keysyms carry their code point; otherwise
// XLookupString's Latin-1 text (the C locale), with Return as a line feed.
std::string text_of(XKeyEvent& key) {
  char bytes[16];
  KeySym keysym = NoSymbol;
  const int n = XLookupString(&key, bytes, sizeof bytes, &keysym, nullptr);
  std::string out;
  if ((keysym & 0xFF000000) == 0x01000000) {
    append_utf8(out, keysym & 0x00FFFFFF);
    return out;
  }
  for (int i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    append_utf8(out, byte == '\r' ? '\n' : byte);
  }
  return out;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void announce(const std::string& path, Window window) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%lu", window);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xlib_sink OUT WID\n");
    return 2;
  }
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 600, 300, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XStoreName(display, window, "xlib_sink");
  XMapWindow(display, window);
  bool announced = false;
  while (true) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !announced) {
      announced = true;
      announce(argv[2], window);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == KeyPress) {
      write_all(out, text_of(event.xkey));
    } else if (event.type == DestroyNotify) {
      break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
