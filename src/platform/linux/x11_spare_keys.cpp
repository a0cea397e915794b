#include "platform/linux/x11_spare_keys.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <utility>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_ptr.h"

namespace murmo::platform::x11 {
namespace {

// Typing pauses this long before the spare keys are emptied.
constexpr std::chrono::seconds kIdleBeforeClearing{3};
// How long a client that never fetches the map (one that does not read keys)
// may hold the spare keys before they are emptied anyway.
constexpr std::chrono::seconds kLongestHold{60};
// How often the emptying looks again whether such a client has caught up.
constexpr std::chrono::milliseconds kRecheck{200};

bool key_is_empty(XkbDescPtr xkb, KeyCode keycode) {
  if (xkb->map->modmap != nullptr && xkb->map->modmap[keycode] != 0) return false;
  const int count = XkbKeyNumSyms(xkb, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
  for (int i = 0; i < count; ++i) {
    if (syms[i] != NoSymbol) return false;
  }
  return true;
}

KeySym level_keysym(XkbDescPtr xkb, KeyCode keycode, int group, int level) {
  if (group >= XkbKeyNumGroups(xkb, keycode) || level >= XkbKeyGroupWidth(xkb, keycode, group)) return NoSymbol;
  return XkbKeySymEntry(xkb, keycode, level, group);
}

}  // namespace

void put_spare_levels(XkbDescPtr xkb, const std::vector<SpareLevel>& levels, KeyCode keycode, int type, int width) {
  std::vector<KeySym> syms(static_cast<std::size_t>(kSpareGroups * std::max(width, 1)), NoSymbol);
  int groups = 0;
  for (const auto& level : levels) {
    if (level.keycode != keycode || level.level >= width || level.keysym == NoSymbol) continue;
    syms[static_cast<std::size_t>(level.group * width + level.level)] = level.keysym;
    groups = std::max(groups, level.group + 1);
  }
  XkbSymMapPtr map = &xkb->map->key_sym_map[keycode];
  if (groups == 0) {
    XkbResizeKeySyms(xkb, keycode, 0);
    for (auto& index : map->kt_index) index = XkbOneLevelIndex;
    map->group_info = XkbSetNumGroups(map->group_info, 0);
    map->width = 1;
    return;
  }
  KeySym* out = XkbResizeKeySyms(xkb, keycode, groups * width);
  for (int i = 0; i < groups * width; ++i) out[i] = syms[static_cast<std::size_t>(i)];
  for (int g = 0; g < kSpareGroups; ++g) map->kt_index[g] = static_cast<unsigned char>(g < groups ? type : 0);
  map->group_info = XkbSetNumGroups(map->group_info, groups);
  map->width = static_cast<unsigned char>(width);
}

void reconcile_spare_levels(XkbDescPtr xkb, std::vector<SpareLevel>& levels, KeyCode& probe, int width,
                            const std::vector<GrabbedKey>& grabbed) {
  auto is_grabbed = [&](KeyCode keycode) {
    return std::any_of(grabbed.begin(), grabbed.end(), [&](const GrabbedKey& g) { return g.keycode == keycode; });
  };
  std::vector<KeyCode> lost;
  for (auto& level : levels) {
    const KeySym now = level_keysym(xkb, level.keycode, level.group, level.level);
    if (key_is_empty(xkb, level.keycode)) {
      level.keysym = NoSymbol;
    } else if (level.keysym != NoSymbol && now != level.keysym) {
      lost.push_back(level.keycode);
    }
    level.retired = is_grabbed(level.keycode);
  }
  levels.erase(std::remove_if(levels.begin(), levels.end(),
                              [&](const SpareLevel& l) {
                                return l.level >= width || (l.retired && l.keysym == NoSymbol) ||
                                       std::find(lost.begin(), lost.end(), l.keycode) != lost.end();
                              }),
               levels.end());
  if (probe != 0 && (!key_is_empty(xkb, probe) || is_grabbed(probe))) probe = 0;
  auto known = [&](KeyCode keycode) {
    return std::any_of(levels.begin(), levels.end(), [&](const SpareLevel& l) { return l.keycode == keycode; });
  };
  // The lowest empty keycode is the probe; the others are spares, highest
  // first (no real keyboard sends those).
  for (int k = xkb->min_key_code; k <= xkb->max_key_code && probe == 0; ++k) {
    const auto keycode = static_cast<KeyCode>(k);
    if (!known(keycode) && key_is_empty(xkb, keycode) && !is_grabbed(keycode)) probe = keycode;
  }
  std::vector<KeyCode> keycodes;
  for (int k = xkb->max_key_code; k >= xkb->min_key_code; --k) {
    const auto keycode = static_cast<KeyCode>(k);
    if (is_grabbed(keycode)) continue;
    if (known(keycode) || (keycode != probe && key_is_empty(xkb, keycode))) keycodes.push_back(keycode);
  }
  for (KeyCode keycode : keycodes) {
    for (int g = 0; g < kSpareGroups; ++g) {
      for (int l = 0; l < width; ++l) {
        const bool has = std::any_of(levels.begin(), levels.end(), [&](const SpareLevel& s) {
          return s.keycode == keycode && s.group == g && s.level == l;
        });
        if (!has) levels.push_back({keycode, g, l, NoSymbol, 0});
      }
    }
  }
  // The first group before the others, so that short texts need no group
  // changes (nor more groups on the keyboard).
  std::stable_sort(levels.begin(), levels.end(), [](const SpareLevel& a, const SpareLevel& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.level != b.level) return a.level < b.level;
    return a.keycode > b.keycode;
  });
}

void send_key_syms(Display* display, XkbDescPtr xkb, const std::vector<KeyCode>& keycodes) {
  if (keycodes.empty()) return;
  const auto [lo, hi] = std::minmax_element(keycodes.begin(), keycodes.end());
  // The keys between keep the keysyms and types the server gave us: one
  // request over the whole range, not one per scattered spare keycode, as a
  // client looks the map up once per notification it handles.
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = *lo;
  changes.num_key_syms = static_cast<unsigned char>(*hi - *lo + 1);
  XkbChangeMap(display, xkb, &changes);
}

SpareKeys& SpareKeys::shared() {
  static SpareKeys keys;
  return keys;
}

SpareKeys::~SpareKeys() {
  std::unique_lock held(mutex_);
  stopping_ = true;
  wake_.notify_all();
  if (cleaner_.joinable()) {
    held.unlock();
    cleaner_.join();
    held.lock();
  }
  // Give a client still catching up a moment before the keys go empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& watch : take_parked()) watch->wait_caught_up(deadline);
  clear(held);
}

void SpareKeys::typed(const std::string& display_name) {
  display_name_ = display_name;
  last_typed_ = std::chrono::steady_clock::now();
  if (!cleaner_.joinable()) cleaner_ = std::thread([this] { run_cleanup(); });
  wake_.notify_all();
}

void SpareKeys::set_grabbed(const void* owner, std::vector<GrabbedKey> keys) {
  std::erase_if(grabbed_, [&](const auto& entry) { return entry.first == owner; });
  if (!keys.empty()) grabbed_.emplace_back(owner, std::move(keys));
}

std::vector<GrabbedKey> SpareKeys::grabbed() const {
  std::vector<GrabbedKey> all;
  for (const auto& [owner, keys] : grabbed_) all.insert(all.end(), keys.begin(), keys.end());
  return all;
}

void SpareKeys::run_cleanup() {
  std::unique_lock held(mutex_);
  while (!stopping_) {
    const bool filled =
        std::any_of(levels_.begin(), levels_.end(), [](const SpareLevel& l) { return l.keysym != NoSymbol; });
    if (!filled) {
      wake_.wait(held);
      continue;
    }
    const auto due = last_typed_ + kIdleBeforeClearing;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(held, due);
      continue;
    }
    // Emptying a key is a change too: not while the client typed into last
    // may still look keys up with the map it has yet to fetch.
    if (parked_behind() && std::chrono::steady_clock::now() < last_typed_ + kLongestHold) {
      wake_.wait_for(held, kRecheck);
      continue;
    }
    clear(held);
  }
}

void SpareKeys::park(std::unique_ptr<MapWatch> watch) {
  watch->hand_off();
  pending_.push_back(std::move(watch));
}

std::vector<std::unique_ptr<MapWatch>> SpareKeys::take_parked() {
  return std::exchange(pending_, {});
}

bool SpareKeys::parked_behind() {
  std::vector<std::unique_ptr<MapWatch>> parked = take_parked();
  const bool behind = std::any_of(parked.begin(), parked.end(), [](auto& w) { return !w->caught_up(); });
  for (auto& watch : parked) park(std::move(watch));
  return behind;
}

void SpareKeys::clear(std::unique_lock<std::mutex>&) {
  pending_.clear();
  const bool filled =
      std::any_of(levels_.begin(), levels_.end(), [](const SpareLevel& l) { return l.keysym != NoSymbol; });
  if (!filled || display_name_.empty()) return;
  XDisplayPtr owned(XOpenDisplay(display_name_.c_str()));
  if (!owned) return;
  Display* display = owned.get();
  {
    ErrorTrap trap(display);
    XkbKeyboardPtr map(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (XkbDescPtr xkb = map.get()) {
      reconcile_spare_levels(xkb, levels_, probe_, 8, grabbed());
      std::vector<KeyCode> changed;
      for (auto& level : levels_) {
        if (level.keysym == NoSymbol) continue;
        level.keysym = NoSymbol;
        changed.push_back(level.keycode);
      }
      for (KeyCode k : changed) put_spare_levels(xkb, levels_, k, XkbOneLevelIndex, 1);
      // Emptying is a change like any other: the next text waits until the
      // focused client has taken it up, which a press of the empty probe key
      // makes it do.
      auto watch =
          changed.empty() ? nullptr : MapWatch::start(display, MapWatch::key_window(display)).value_or(nullptr);
      send_key_syms(display, xkb, changed);
      if (watch) {
        watch->sent_change();
        expect_known(*watch);
        if (probe_ != 0) {
          XTestFakeKeyEvent(display, probe_, True, CurrentTime);
          XTestFakeKeyEvent(display, probe_, False, CurrentTime);
        }
        park(std::move(watch));
      }
    }
    trap.sync();
  }
  for (auto& level : levels_) level.keysym = NoSymbol;
}

namespace {

// How many clients of each kind are remembered.
constexpr std::size_t kKnownClients = 16;

using Client = std::pair<unsigned long, Window>;

bool holds(const std::vector<Client>& clients, const Client& client) {
  return std::find(clients.begin(), clients.end(), client) != clients.end();
}

void note(std::vector<Client>& clients, const Client& client) {
  if (holds(clients, client)) return;
  if (clients.size() >= kKnownClients) clients.erase(clients.begin());
  clients.push_back(client);
}

}  // namespace

void SpareKeys::expect_known(MapWatch& watch) const {
  const Client client{watch.client(), watch.window()};
  if (holds(pair_fetchers_, client)) watch.expect_pairs();
  if (holds(whole_fetchers_, client)) watch.expect_whole();
}

void SpareKeys::remember(const MapWatch& watch) {
  const Client client{watch.client(), watch.window()};
  if (watch.fetches_pairs()) note(pair_fetchers_, client);
  if (watch.fetches_whole()) note(whole_fetchers_, client);
}

}  // namespace murmo::platform::x11
