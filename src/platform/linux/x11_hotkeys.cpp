/*
 * Provides global hot keys on X11. A service thread owns the display connection, grabs chord keys
 * on the root window, reads key events and runs handlers. register_chord and unregister_chord
 * become jobs that the SerialExecutor puts on requests_ and signals through an eventfd; the thread
 * runs them between batches of events and returns their results. Every change to the grabs is also
 * published to the shared SpareKeys under its lock. The destructor stops and joins the thread,
 * then ungrabs the remaining keys from the calling thread.
 */
#include "platform/linux/x11_hotkeys.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/serial_executor.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_hotkey_grabs.h"
#include "platform/linux/x11_ptr.h"
#include "platform/linux/x11_spare_keys.h"

namespace murmo::platform {
namespace {

// The keysym of every key, by the key's place in the list of keys.
constexpr std::array<KeySym, kKeyCount> kKeysyms = [] {
  std::array<KeySym, kKeyCount> syms{};
  auto set = [&](Key key, KeySym sym) { syms[static_cast<std::size_t>(key)] = sym; };
  // Each run relies on the keysyms being consecutive: a through z, 0 through 9, keypad 0 through
  // 9, and F1 through F24.
  for (int i = 0; i < 26; ++i) set(key_after(Key::KeyA, i), XK_a + i);
  for (int i = 0; i < 10; ++i) set(key_after(Key::Digit0, i), XK_0 + i);
  for (int i = 0; i < 10; ++i) set(key_after(Key::Numpad0, i), XK_KP_0 + i);
  for (int i = 0; i < 24; ++i) set(key_after(Key::F1, i), XK_F1 + i);
  set(Key::Backquote, XK_grave);
  set(Key::Backslash, XK_backslash);
  set(Key::BracketLeft, XK_bracketleft);
  set(Key::BracketRight, XK_bracketright);
  set(Key::Comma, XK_comma);
  set(Key::Equal, XK_equal);
  set(Key::Minus, XK_minus);
  set(Key::Period, XK_period);
  set(Key::Quote, XK_apostrophe);
  set(Key::Semicolon, XK_semicolon);
  set(Key::Slash, XK_slash);
  set(Key::Backspace, XK_BackSpace);
  set(Key::CapsLock, XK_Caps_Lock);
  set(Key::Enter, XK_Return);
  set(Key::Space, XK_space);
  set(Key::Tab, XK_Tab);
  set(Key::Delete, XK_Delete);
  set(Key::Insert, XK_Insert);
  set(Key::Home, XK_Home);
  set(Key::End, XK_End);
  set(Key::PageUp, XK_Page_Up);
  set(Key::PageDown, XK_Page_Down);
  set(Key::ArrowUp, XK_Up);
  set(Key::ArrowDown, XK_Down);
  set(Key::ArrowLeft, XK_Left);
  set(Key::ArrowRight, XK_Right);
  set(Key::Escape, XK_Escape);
  set(Key::PrintScreen, XK_Print);
  set(Key::ScrollLock, XK_Scroll_Lock);
  set(Key::Pause, XK_Pause);
  set(Key::NumLock, XK_Num_Lock);
  set(Key::NumpadAdd, XK_KP_Add);
  set(Key::NumpadDecimal, XK_KP_Decimal);
  set(Key::NumpadDivide, XK_KP_Divide);
  set(Key::NumpadEnter, XK_KP_Enter);
  set(Key::NumpadEqual, XK_KP_Equal);
  set(Key::NumpadMultiply, XK_KP_Multiply);
  set(Key::NumpadSubtract, XK_KP_Subtract);
  set(Key::AudioVolumeUp, XF86XK_AudioRaiseVolume);
  set(Key::AudioVolumeDown, XF86XK_AudioLowerVolume);
  set(Key::AudioVolumeMute, XF86XK_AudioMute);
  set(Key::MediaPlay, XF86XK_AudioPlay);
  set(Key::MediaPause, XF86XK_AudioPause);
  set(Key::MediaPlayPause, XF86XK_AudioPlay);  // X has one key for both
  set(Key::MediaStop, XF86XK_AudioStop);
  set(Key::MediaTrackNext, XF86XK_AudioNext);
  set(Key::MediaTrackPrevious, XF86XK_AudioPrev);
  return syms;
}();
// The array starts zeroed and NoSymbol is 0, so a Key left out of the table stops the build.
static_assert(std::ranges::none_of(kKeysyms, [](KeySym sym) { return sym == NoSymbol; }), "a key without a keysym");

KeySym keysym_of(Key key) {
  const auto index = static_cast<std::size_t>(key);
  // An index outside the table gives NoSymbol, which do_register treats as a key the keyboard
  // lacks.
  return index < kKeysyms.size() ? kKeysyms[index] : NoSymbol;
}

// The XKB name of the key at F13 to F24's place ("FK13"), for keymaps that
// give those keys other symbols (evdev: XF86Tools, XF86Launch5, ...).
std::optional<std::string> physical_key_name(Key key) {
  const int k = static_cast<int>(key);
  if (k < static_cast<int>(Key::F13) || k > static_cast<int>(Key::F24)) return std::nullopt;
  // F15, for example, is 2 places after F13, which gives "FK15".
  return fmt::format("FK{}", 13 + (k - static_cast<int>(Key::F13)));
}

// The key code whose XKB key name, or an alias of it, is `name`; 0 when none.
KeyCode keycode_by_key_name(Display* display, std::string_view name) {
  XkbKeyboardPtr xkb(XkbGetMap(display, 0, XkbUseCoreKbd));
  if (xkb == nullptr) return 0;
  // XKB names are fixed-length fields that need not end in NUL, hence the bounded strnlen.
  auto text = [](const char* field) { return std::string_view(field, strnlen(field, XkbKeyNameLength)); };
  KeyCode found = 0;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb.get()) == Success && xkb->names != nullptr &&
      xkb->names->keys != nullptr) {
    std::string_view real = name;
    for (int i = 0; xkb->names->key_aliases != nullptr && i < xkb->names->num_key_aliases; ++i) {
      // Resolves an alias to its real name; when several aliases match, the last one wins, and
      // with none the name is used as given.
      if (text(xkb->names->key_aliases[i].alias) == name) real = text(xkb->names->key_aliases[i].real);
    }
    // The lowest keycode bearing the name wins. If the names cannot be fetched, the result stays
    // 0.
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (text(xkb->names->keys[code].name) == real) {
        found = static_cast<KeyCode>(code);
        break;
      }
    }
  }
  return found;
}

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys(XDisplayPtr display, int wake_fd)
      : display_owner_(std::move(display)), display_(display_owner_.get()), wake_fd_(wake_fd) {
    // `supported` is not checked; repeat_follows() covers servers that do not offer detectable
    // auto-repeat.
    Bool supported = False;
    // A held chord then sends repeated presses without releases in between,
    // which the press state below swallows.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    read_modifier_masks();
    // Started in the body, so every member the thread uses, executor_ and requests_ included, is
    // already built.
    thread_ = std::thread([this] { run(); });
  }

  ~X11Hotkeys() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The wake makes a poll that is blocked return, so the loop sees stopping_ and leaves.
    wake();
    thread_.join();
    grabs_.hand_off();  // the service's thread has ended
    for (const auto& grab : grabs_.take_all()) ungrab(grab.keycode, grab.mods);
    // Sends the ungrabs before the connection closes when display_owner_ is destroyed after this
    // body.
    XSync(display_, False);
    {
      auto& spares = x11::SpareKeys::shared();
      auto held = spares.lock();
      // Withdraws this service's keys from the shared list.
      spares.set_grabbed(this, {});
    }
    close(wake_fd_);
  }

  Result<void> register_chord(const Chord& chord, Handler handler) override {
    return call(
        [this, chord, handler = std::move(handler)]() mutable { return do_register(chord, std::move(handler)); });
  }

  Result<void> unregister_chord(const Chord& chord) override {
    return call([this, chord] { return do_unregister(chord); });
  }

 private:
  // Runs `job` on the service's thread and waits for its outcome.
  Result<void> call(std::function<Result<void>()> job) {
    // The second callable supplies the result when the executor will not take the job because the
    // thread is stopping.
    return executor_.run_and_wait(std::move(job),
                                  []() -> Result<void> { return fail("receiving on a closed channel"); });
  }

  void wake() {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes its descriptor readable for poll in run().
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }

  void read_modifier_masks() {
    XModifierKeymapPtr map(XGetModifierMapping(display_));
    // Finds which of the 8 modifier rows holds the key of `sym`, with the fallback used when there
    // is no map or no such key. A key in row 3 gives 1 << 3, which is Mod1Mask.
    auto mask_of = [&](KeySym sym, unsigned int fallback) -> unsigned int {
      KeyCode code = XKeysymToKeycode(display_, sym);
      if (map == nullptr || code == 0) return fallback;
      for (int m = 0; m < 8; ++m) {
        for (int i = 0; i < map->max_keypermod; ++i) {
          if (map->modifiermap[m * map->max_keypermod + i] == code) return 1u << m;
        }
      }
      return fallback;
    };
    alt_mask_ = mask_of(XK_Alt_L, Mod1Mask);
    super_mask_ = mask_of(XK_Super_L, Mod4Mask);
    num_lock_mask_ = mask_of(XK_Num_Lock, Mod2Mask);
  }

  unsigned int mods_of(const Chord& chord) const {
    unsigned int mods = 0;
    // Turns the chord's modifier bits into core X masks, using the Alt and Super masks read from
    // this keyboard.
    if (chord.modifiers & modifier::kShift) mods |= ShiftMask;
    if (chord.modifiers & modifier::kCtrl) mods |= ControlMask;
    if (chord.modifiers & modifier::kAlt) mods |= alt_mask_;
    if (chord.modifiers & modifier::kSuper) mods |= super_mask_;
    return mods;
  }

  // The grab must hold whatever the lock keys are: one grab per combination.
  std::array<unsigned int, 4> lock_variants() const {
    // One grab is needed per lock state: with Caps Lock on, a Ctrl chord arrives as Ctrl|Lock and
    // needs its own grab.
    return {0u, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  }

  void ungrab(KeyCode keycode, unsigned int mods) {
    Window root = DefaultRootWindow(display_);
    for (unsigned int lock : lock_variants()) XUngrabKey(display_, keycode, mods | lock, root);
  }

  Result<void> do_register(const Chord& chord, Handler handler) {
    const std::string description = describe_chord(chord);
    // A chord already in the table is refused before any X request is sent.
    if (grabs_.holds(chord)) return fail("HotKey already registered: " + description);
    KeySym sym = keysym_of(chord.key);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (keycode == 0) {
      // The F13 to F24 keys may carry other symbols in the keymap, so they are looked up by
      // physical key name instead.
      if (auto name = physical_key_name(chord.key)) keycode = keycode_by_key_name(display_, *name);
    }
    if (keycode == 0) return fail(fmt::format("the keyboard has no key for {}", key_name(chord.key)));
    const unsigned int mods = mods_of(chord);
    // No text is being typed while the grabs change, and the next one knows
    // them. A chord that another program holds stays out of the typer's
    // way too: a press would reach that program.
    auto& spares = x11::SpareKeys::shared();
    auto held = spares.lock();
    // The key is published as taken before the grab is tried. If the grab fails it stays published
    // as refused; success moves it into the table and clears the refusal.
    grabs_.set_refused(x11::GrabbedKey{keycode, mods});
    publish_grabs(spares);
    Window root = DefaultRootWindow(display_);
    // Built after publishing and before the XGrabKey calls, so errors from every lock variant land
    // in this trap.
    x11::ErrorTrap trap(display_);
    for (unsigned int lock : lock_variants()) {
      XGrabKey(display_, keycode, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    // Refusals come back asynchronously; the sync brings them in.
    if (auto err = trap.sync()) {
      // Undoes whichever lock variants did succeed; the second sync discards whatever the ungrabs
      // report.
      ungrab(keycode, mods);
      (void)trap.sync();
      // BadAccess means another client already grabs this key and modifier combination.
      if (err->error_code == BadAccess) return fail("HotKey already registered: " + description);
      return fail(fmt::format("{} (error {})", err->text, err->error_code));
    }
    grabs_.add({chord, keycode, mods, std::move(handler)});
    grabs_.set_refused(std::nullopt);
    publish_grabs(spares);
    return {};
  }

  // Under the spare keys' lock.
  void publish_grabs(x11::SpareKeys& spares) { spares.set_grabbed(this, grabs_.keys()); }

  Result<void> do_unregister(const Chord& chord) {
    // The chord leaves the table first, and an unknown chord fails without any X request.
    std::optional<x11::Grab> removed = grabs_.remove(chord);
    if (!removed) return fail("HotKey not registered: " + describe_chord(chord));
    x11::ErrorTrap trap(display_);
    ungrab(removed->keycode, removed->mods);
    {
      auto& spares = x11::SpareKeys::shared();
      auto held = spares.lock();
      grabs_.set_refused(std::nullopt);
      publish_grabs(spares);
    }
    // The chord is already gone from the table, so an error here is reported but does not restore
    // the grab.
    if (auto err = trap.sync()) return fail(fmt::format("{} (error {})", err->text, err->error_code));
    return {};
  }

  void handle(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const XKeyEvent& key = event.xkey;
    const auto keycode = static_cast<KeyCode>(key.keycode);
    if (event.type == KeyPress) {
      // Only the chord modifiers are compared: a Ctrl press with Caps Lock on has state
      // ControlMask|LockMask, which becomes ControlMask and so matches the Ctrl grab.
      const unsigned int relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
      if (auto handler = grabs_.press(keycode, key.state & relevant)) handler(KeyEdge::Pressed);
      return;
    }
    // Releases of keys that are not a held chord are ignored, and so is a release that is only
    // part of a repeat.
    if (!grabs_.held(keycode) || repeat_follows(key)) return;
    if (auto handler = grabs_.release(keycode)) handler(KeyEdge::Released);
  }

  // Without detectable auto-repeat a held key sends release/press pairs with
  // one time stamp; such a release is not the end of the chord.
  bool repeat_follows(const XKeyEvent& release) {
    // Checks for further events without blocking, so XPeekEvent below has an event to return and
    // never waits.
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time) {
      // Both halves of the repeat pair are consumed, so neither the handler nor press() sees them.
      XNextEvent(display_, &next);  // drop the repeated press too
      return true;
    }
    return false;
  }

  // Each round drains the pending X events, then takes all queued jobs under the lock and runs
  // them outside it, so other threads can keep queueing. Only when there was no job does it sleep
  // in poll on the X socket and the eventfd.
  void run() {
    const int x_fd = ConnectionNumber(display_);
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        jobs.swap(requests_);
      }
      if (!jobs.empty()) {
        for (auto& job : jobs) job();
        continue;  // the jobs' round trips may have queued events
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, just starts another round.
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter, so the next poll sleeps until a new wake.
        [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
      }
      // A broken X connection ends the service.
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    // Requests that arrive from here on are refused by call().
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      left.swap(requests_);
    }
    // Jobs queued before stopping_ was set still run, so every caller waiting on them gets an
    // outcome.
    for (auto& job : left) job();
  }

  // Declared first, so it is destroyed last, after the destructor body has joined the thread.
  XDisplayPtr display_owner_;  // closed after the thread has ended
  Display* display_;
  int wake_fd_;
  unsigned int alt_mask_ = Mod1Mask;
  unsigned int super_mask_ = Mod4Mask;
  unsigned int num_lock_mask_ = Mod2Mask;
  // The destructor may touch it only after the join and hand_off().
  x11::HotkeyGrabs grabs_;  // the service's thread only

  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::function<void()>> requests_;
  std::thread thread_;
  // Submitting refuses any job once stopping_ is set; otherwise it queues the job and wakes the
  // thread. The second callable tells the executor whether the caller is the service thread
  // itself, such as a handler that registers a chord.
  base::SerialExecutor executor_{[this](std::function<void()> job) {
                                   {
                                     std::lock_guard lock(mutex_);
                                     if (stopping_) return false;
                                     requests_.push_back(std::move(job));
                                   }
                                   wake();
                                   return true;
                                 },
                                 [this] { return std::this_thread::get_id() == thread_.get_id(); }};
};

}  // namespace

Result<std::shared_ptr<GlobalHotkeys>> open_x11_hotkeys() {
  // Read only for the error message; XOpenDisplay(nullptr) takes DISPLAY from the environment
  // itself.
  const char* name = std::getenv("DISPLAY");
  XDisplayPtr display(XOpenDisplay(nullptr));
  if (display == nullptr) {
    return fail(fmt::format("cannot open display \"{}\"", name != nullptr ? name : ""));
  }
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // If the eventfd fails, `display` is closed by its owner on return.
  if (wake_fd < 0) return fail("eventfd failed");
  return std::shared_ptr<GlobalHotkeys>(std::make_shared<X11Hotkeys>(std::move(display), wake_fd));
}

}  // namespace murmo::platform
