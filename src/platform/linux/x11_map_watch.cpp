#include "platform/linux/x11_map_watch.h"

#include <X11/XKBlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XKBproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/linux/x11_errors.h"

namespace murmo::platform::x11 {

namespace {

// How often the watch sends a change again before it waits for the client
// to answer one of them in order.
constexpr int kMostRepeats = 16;

std::uint16_t card16(const unsigned char* at, bool swapped) {
  std::uint16_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return swapped ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
}

}  // namespace

Result<std::unique_ptr<MapWatch>> MapWatch::start(Display* changer, Window window) {
  std::unique_ptr<MapWatch> watch(new MapWatch());
  watch->window_ = window;
  // The watch outlives the typer's connection when a client is slow to catch
  // up, so it has connections of its own: one to control the recording, one
  // that the server streams the recorded requests to.
  watch->control_.reset(XOpenDisplay(DisplayString(changer)));
  watch->data_.reset(XOpenDisplay(DisplayString(changer)));
  watch->repeater_.reset(XOpenDisplay(DisplayString(changer)));
  if (!watch->control_ || !watch->data_ || !watch->repeater_) {
    return fail("cannot open a display connection to watch the keyboard map");
  }
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(watch->control_.get(), &major, &minor)) return fail("the X server has no RECORD extension");
  int event = 0, error = 0;
  if (!XQueryExtension(watch->control_.get(), "XKEYBOARD", &watch->xkb_opcode_, &event, &error)) {
    return fail("the X server has no XKEYBOARD extension");
  }
  const XID mask = XRecordIdBaseMask(changer);
  watch->changer_base_ = XAllocID(changer) & mask;
  watch->repeater_base_ = XAllocID(watch->repeater_.get()) & XRecordIdBaseMask(watch->repeater_.get());
  XDisplayKeycodes(watch->control_.get(), &watch->min_keycode_, &watch->max_keycode_);
  watch->client_base_ = window & XRecordIdBaseMask(watch->control_.get());

  base::Owned<XRecordRange, XFree> owned_range(XRecordAllocRange());
  XRecordRange* range = owned_range.get();
  if (range == nullptr) return fail("out of memory");
  // Our ChangeKeyboardMapping and their GetKeyboardMapping and
  // GetModifierMapping (with the few requests between); XkbGetMap and
  // XkbSetMap; and the end of a client.
  range->core_requests.first = X_ChangeKeyboardMapping;
  range->core_requests.last = X_GetModifierMapping;
  range->ext_requests.ext_major.first = static_cast<unsigned char>(watch->xkb_opcode_);
  range->ext_requests.ext_major.last = static_cast<unsigned char>(watch->xkb_opcode_);
  range->ext_requests.ext_minor.first = X_kbGetMap;
  range->ext_requests.ext_minor.last = X_kbSetMap;
  range->client_died = True;
  XRecordClientSpec clients[3] = {watch->changer_base_, watch->repeater_base_, window};
  {
    ErrorTrap trap(watch->control_.get());
    watch->context_ = XRecordCreateContext(watch->control_.get(), 0, clients, 3, &range, 1);
    auto err = trap.sync();
    if (err || watch->context_ == 0) {
      // The window went away: nobody is left to read keys with an old map.
      watch->context_ = 0;
      watch->client_gone_ = true;
      return watch;
    }
  }
  if (!XRecordEnableContextAsync(watch->data_.get(), watch->context_, reinterpret_cast<XRecordInterceptProc>(on_record),
                                 reinterpret_cast<XPointer>(watch.get()))) {
    return fail("cannot start recording the keyboard map requests");
  }
  // The first reply says the server records from here on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch->recording_ && !watch->client_gone_) {
    watch->drain();
    if (watch->recording_) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("the X server did not start recording");
    pollfd fd{ConnectionNumber(watch->data_.get()), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  return watch;
}

Window MapWatch::key_window(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) return 0;
  Window at = focus;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (focus == PointerRoot) {
    at = 0;
    for (int s = 0; s < ScreenCount(display) && at == 0; ++s) {
      if (XQueryPointer(display, RootWindow(display, s), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
        at = RootWindow(display, s);
      }
    }
    if (at == 0) return 0;
  }
  // The server hands key events to the deepest window under the pointer
  // that lies inside the focus window.
  for (int depth = 0; depth < 64; ++depth) {
    child = None;
    if (!XQueryPointer(display, at, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == None) break;
    at = child;
  }
  return at;
}

MapWatch::~MapWatch() {
  MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
  if (control_ && context_ != 0) {
    XRecordDisableContext(control_.get(), context_);
    XRecordFreeContext(control_.get(), context_);
    XSync(control_.get(), False);
  }
}

void MapWatch::on_record(char* closure, void* raw) {
  auto* self = reinterpret_cast<MapWatch*>(closure);
  base::Owned<XRecordInterceptData, XRecordFreeData> owned(static_cast<XRecordInterceptData*>(raw));
  XRecordInterceptData* data = owned.get();
  switch (data->category) {
    case XRecordStartOfData:
      self->recording_ = true;
      break;
    case XRecordClientDied:
      if (data->id_base == self->client_base_) self->client_gone_ = true;
      break;
    case XRecordFromClient:
      if (data->data_len > 0) {
        self->on_request(data->id_base, data->data, std::size_t{data->data_len} * 4, data->client_swapped != 0);
      }
      break;
    default:
      break;
  }
}

void MapWatch::on_request(unsigned long id_base, const unsigned char* data, std::size_t bytes, bool swapped) {
  const unsigned char major = data[0];
  const unsigned char minor = data[1];
  const bool xkb = major == xkb_opcode_;
  if (id_base == changer_base_ || id_base == repeater_base_) {
    std::optional<std::pair<unsigned, unsigned>> keys;
    if (major == X_ChangeKeyboardMapping && bytes >= sizeof(xChangeKeyboardMappingReq)) {
      keys = {data[offsetof(xChangeKeyboardMappingReq, firstKeyCode)], data[1]};
    } else if (xkb && minor == X_kbSetMap && bytes >= sizeof(xkbSetMapReq)) {
      keys = {data[offsetof(xkbSetMapReq, firstKeySym)], data[offsetof(xkbSetMapReq, nKeySyms)]};
    }
    if (keys) {
      ++changes_seen_;
      change_first_ = keys->first;
      change_count_ = keys->second;
      exact_fetched_ = false;
      spent_ = false;
      if (id_base == changer_base_) repeats_ = 0;
    }
    return;
  }
  if (id_base != client_base_) return;
  const bool keysyms_fetch = xkb && minor == X_kbGetMap && bytes >= sizeof(xkbGetMapReq) &&
                             (card16(data + offsetof(xkbGetMapReq, full), swapped) & XkbKeySymsMask) == 0 &&
                             (card16(data + offsetof(xkbGetMapReq, partial), swapped) & XkbKeySymsMask) != 0;
  // Xt refreshes Xlib's map right after its pair as it dispatches a
  // MappingNotify; the pair it makes as it builds its tables at the first
  // key is followed by other requests (Xlib's own load of the map).
  if (pair_candidate_ && keysyms_fetch) {
    pair_seen_ = true;
    pair_after_ = *pair_candidate_;
  }
  pair_candidate_.reset();
  if (major == X_GetModifierMapping && core_fetch_at_) {
    if (pairs_only_) {
      pair_seen_ = true;
      pair_after_ = *core_fetch_at_;
    } else {
      pair_candidate_ = core_fetch_at_;
    }
  }
  core_fetch_at_.reset();
  // xterm's own rounds fetch the modifier map first, then the core map: a
  // round right after another must not read as Xt's pair.
  if (major == X_GetKeyboardMapping && !last_was_modifiers_) core_fetch_at_ = changes_seen_;
  last_was_modifiers_ = major == X_GetModifierMapping;
  if (major == X_GetKeyboardMapping) {
    fetched_ = true;
    ++fetches_;
  }
  if (!xkb || minor != X_kbGetMap || bytes < sizeof(xkbGetMapReq)) return;
  fetched_ = true;
  ++fetches_;
  const std::uint16_t full = card16(data + offsetof(xkbGetMapReq, full), swapped);
  const std::uint16_t partial = card16(data + offsetof(xkbGetMapReq, partial), swapped);
  if ((full & XkbKeySymsMask) != 0) {
    if ((full & ~XkbAllClientInfoMask) != 0) {
      whole_seen_ = true;
      whole_after_ = changes_seen_;
    } else {
      spent_ = true;  // Xlib's own load, which takes up any change pending
    }
  } else if ((partial & XkbKeySymsMask) != 0) {
    on_keysyms_fetch(data[offsetof(xkbGetMapReq, firstKeySym)], data[offsetof(xkbGetMapReq, nKeySyms)]);
  }
}

void MapWatch::on_keysyms_fetch(unsigned first, unsigned count) {
  const bool every_key =
      static_cast<int>(first) == min_keycode_ && static_cast<int>(count) == max_keycode_ - min_keycode_ + 1;
  if (every_key) {
    if (exact_fetched_) {
      refresh_seen_ = true;
      refresh_after_ = changes_seen_;
    }
    return;
  }
  exact_fetched_ = first == change_first_ && count == change_count_;
  // The change went with another's refresh or was fetched with it: no later
  // refresh of its own tells anything.
  if (!exact_fetched_) spent_ = true;
}

void MapWatch::repeat_change() {
  send_unchanged(change_first_, change_count_);
  ++repeats_;
}

void MapWatch::send_unchanged(unsigned first, unsigned count) {
  Display* display = repeater_.get();
  ErrorTrap trap(display);
  XkbKeyboardPtr xkb(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!xkb) return;
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(first);
  changes.num_key_syms = static_cast<unsigned char>(count);
  XkbChangeMap(display, xkb.get(), &changes);
  if (trap.sync()) return;
  ++changes_sent_;
}

void MapWatch::drain() {
  if (data_ && context_ != 0) XRecordProcessReplies(data_.get());
}

bool MapWatch::answered_latest() {
  if (changes_sent_ == 0) return true;
  if (pairs_only_ || pair_seen_) return pair_seen_ && pair_after_ == changes_sent_;
  if (whole_only_ || whole_seen_) return whole_seen_ && whole_after_ == changes_sent_;
  if (refresh_seen_ && refresh_after_ == changes_sent_) return true;
  if (spent_ && change_count_ > 0 && repeats_ < kMostRepeats) repeat_change();
  return false;
}

bool MapWatch::caught_up() {
  MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
  if (client_gone_) return true;
  drain();
  if (client_gone_) return true;
  if (changes_seen_ != changes_sent_) return false;
  if (!answered_latest()) return false;
  if (closing_key_ == 0) return true;
  send_unchanged(closing_key_, 1);
  if (press_closing_key_) {
    // Toolkits that fetch the map at the first key they read after a
    // notification (GDK) need a key after this one.
    XTestFakeKeyEvent(repeater_.get(), closing_key_, True, CurrentTime);
    XTestFakeKeyEvent(repeater_.get(), closing_key_, False, CurrentTime);
    XFlush(repeater_.get());
  }
  closing_key_ = 0;
  repeats_ = 0;
  return false;
}

bool MapWatch::wait_caught_up(std::chrono::steady_clock::time_point deadline) {
  MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
  while (!caught_up()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(data_.get()), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
  }
  return true;
}

}  // namespace murmo::platform::x11
