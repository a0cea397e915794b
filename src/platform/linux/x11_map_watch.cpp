#include "platform/linux/x11_map_watch.h"

#include <X11/XKBlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XKBproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/x11_errors.h"

namespace murmo::platform::x11 {

namespace {

// Whether a recorded XkbGetMap asks for the keysyms of every key. Xlib asks
// for only the changed ones, lazily, at the first lookup after it has read a
// notification; that may be of a key event from before it, so such a fetch
// says little about how far the client has got. A whole fetch is what
// toolkits do as they handle the notification in order (GDK, xkbcommon), and
// Xt fetches the core map as it dispatches the MappingNotify.
bool whole_keysyms(const XRecordInterceptData& data) {
  if (data.data_len * 4 < sizeof(xkbGetMapReq)) return false;
  std::uint16_t full = 0;
  std::memcpy(&full, data.data + offsetof(xkbGetMapReq, full), sizeof full);
  if (data.client_swapped) full = static_cast<std::uint16_t>((full >> 8) | (full << 8));
  return (full & XkbKeySymsMask) != 0;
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
  if (!watch->control_ || !watch->data_) return fail("cannot open a display connection to watch the keyboard map");
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(watch->control_.get(), &major, &minor)) return fail("the X server has no RECORD extension");
  int event = 0, error = 0;
  if (!XQueryExtension(watch->control_.get(), "XKEYBOARD", &watch->xkb_opcode_, &event, &error)) {
    return fail("the X server has no XKEYBOARD extension");
  }
  const XID mask = XRecordIdBaseMask(changer);
  watch->changer_base_ = XAllocID(changer) & mask;
  watch->client_base_ = window & XRecordIdBaseMask(watch->control_.get());

  XRecordRange* range = XRecordAllocRange();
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
  XRecordClientSpec clients[2] = {watch->changer_base_, window};
  {
    ErrorTrap trap(watch->control_.get());
    watch->context_ = XRecordCreateContext(watch->control_.get(), 0, clients, 2, &range, 1);
    auto err = trap.sync();
    XFree(range);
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

MapWatch::~MapWatch() {
  if (control_ && context_ != 0) {
    XRecordDisableContext(control_.get(), context_);
    XRecordFreeContext(control_.get(), context_);
    XSync(control_.get(), False);
  }
}

void MapWatch::on_record(char* closure, void* raw) {
  auto* self = reinterpret_cast<MapWatch*>(closure);
  auto* data = static_cast<XRecordInterceptData*>(raw);
  switch (data->category) {
    case XRecordStartOfData:
      self->recording_ = true;
      break;
    case XRecordClientDied:
      if (data->id_base == self->client_base_) self->client_gone_ = true;
      break;
    case XRecordFromClient: {
      if (data->data_len == 0) break;
      const unsigned char major = data->data[0];
      const unsigned char minor = data->data_len > 0 ? data->data[1] : 0;
      const bool xkb = major == self->xkb_opcode_;
      if (data->id_base == self->changer_base_) {
        if (major == X_ChangeKeyboardMapping || (xkb && minor == X_kbSetMap)) ++self->changes_seen_;
      } else if (data->id_base == self->client_base_) {
        if (major == X_GetModifierMapping && self->core_fetch_at_) {
          self->pair_seen_ = true;
          self->pair_after_ = *self->core_fetch_at_;
        }
        self->core_fetch_at_.reset();
        // xterm's own rounds fetch the modifier map first, then the core map:
        // a round right after another must not read as Xt's pair.
        if (major == X_GetKeyboardMapping && !self->last_was_modifiers_) self->core_fetch_at_ = self->changes_seen_;
        self->last_was_modifiers_ = major == X_GetModifierMapping;
        if (major == X_GetKeyboardMapping || (xkb && minor == X_kbGetMap)) {
          self->fetched_ = true;
          ++self->fetches_;
          self->fetched_after_ = self->changes_seen_;
          if (major == X_GetKeyboardMapping || whole_keysyms(*data)) {
            self->whole_seen_ = true;
            self->whole_after_ = self->changes_seen_;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  XRecordFreeData(data);
}

void MapWatch::drain() {
  if (data_ && context_ != 0) XRecordProcessReplies(data_.get());
}

bool MapWatch::caught_up() {
  if (client_gone_) return true;
  drain();
  if (client_gone_) return true;
  if (changes_seen_ != changes_sent_) return false;
  if (pairs_only_ || pair_seen_) return pair_seen_ && pair_after_ == changes_sent_;
  if (whole_only_ || whole_seen_) return whole_seen_ && whole_after_ == changes_sent_;
  return fetched_ && fetched_after_ == changes_sent_;
}

bool MapWatch::wait_caught_up(std::chrono::steady_clock::time_point deadline) {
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
