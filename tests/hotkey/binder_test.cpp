/*
 * Tests HotkeyBinder against a FakeHotkeys service. bind_hotkey parses the chord text, unregisters
 * whatever was bound, registers the new chord, and keeps the text as typed for bound_chord. Edges
 * fired on the fake pass through the binder's handler onto a KeyEdge channel. forward_hotkey_edges
 * then turns each edge into a RecorderEvent::Hotkey on a second channel. Every test builds its own
 * Rig, so no service, channel or binder state carries over between tests.
 */
#include "hotkey/binder.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "hotkey/chord.h"
#include "recorder/hotkey_edges.h"
#include "support/fake_hotkeys.h"

namespace murmo::hotkey {
namespace {

using platform::Chord;
using platform::Key;
using platform::KeyEdge;
using recorder::HotkeyEdge;
using recorder::RecorderEvent;
namespace mod = platform::modifier;

const Chord kDefault{mod::kCtrl | mod::kShift, Key::Semicolon};
const Chord kCtrlAltK{mod::kCtrl | mod::kAlt, Key::KeyK};

// Members are initialised in declaration order, so the service and the edge channel exist before
// the binder that is built from them; moving binder above them would hand it empty values.
struct Rig {
  std::shared_ptr<testing::FakeHotkeys> service = std::make_shared<testing::FakeHotkeys>();
  // The binder gets the sending end. Tests read the receiving end to see which edges the handler
  // let through.
  std::pair<base::Sender<KeyEdge>, base::Receiver<KeyEdge>> edges = base::channel<KeyEdge>();
  HotkeyBinder binder{service, edges.first};
};

TEST(BindHotkey, BindsAndLogsTheChord) {
  base::log::Capture cap;
  Rig rig;
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  EXPECT_EQ(rig.service->registered(), std::vector<Chord>{kDefault});
  EXPECT_EQ(rig.binder.bound_chord(), "Ctrl+Shift+Semicolon");
  auto records = cap.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Info);
  EXPECT_EQ(records[0].target, "murmo_desktop_lib::hotkey::desktop");
  EXPECT_EQ(records[0].message, "hotkey bound");
  EXPECT_EQ(records[0].field("chord"), "\"Ctrl+Shift+Semicolon\"");
}

TEST(BindHotkey, AnUnparsableTextChangesNothing) {
  Rig rig;
  // A lower-case spelling with ";" binds. bound_chord keeps exactly this text, not a described
  // form, as the loop below checks.
  ASSERT_TRUE(bind_hotkey(rig.binder, "ctrl+shift+;").has_value());
  // Snapshot of every register and unregister call so far, so each failed parse can be shown to
  // add none.
  auto calls = rig.service->calls();
  for (const char* text : {"Ctrl+Shift", "Ctrl++K", "Ctrl+Frobnicate"}) {
    SCOPED_TRACE(text);
    auto bound = bind_hotkey(rig.binder, text);
    ASSERT_FALSE(bound.has_value());
    // The error is the parser's own message behind a "parse chord: " prefix.
    EXPECT_EQ(bound.error().message(), "parse chord: " + parse_hotkey_chord(text).error().message());
    EXPECT_EQ(rig.service->calls(), calls);
    EXPECT_EQ(rig.service->registered(), std::vector<Chord>{kDefault});
    EXPECT_EQ(rig.binder.bound_chord(), "ctrl+shift+;");
  }
  // The old chord still works.
  EXPECT_TRUE(rig.service->fire(kDefault, KeyEdge::Pressed));
  EXPECT_EQ(rig.edges.second.try_recv(), KeyEdge::Pressed);
}

TEST(BindHotkey, RefusedRegistrationLeavesNoChordUntilTheNextBind) {
  Rig rig;
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  // From here the fake refuses to register Ctrl+Alt+K, as if another client held it.
  rig.service->hold_elsewhere(kCtrlAltK);
  auto bound = bind_hotkey(rig.binder, "Ctrl+Alt+K");
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().message(), "register chord: HotKey already registered: Ctrl+Alt+KeyK");
  // The old chord was unregistered before the refused register, so a failed rebind leaves nothing
  // bound at all.
  EXPECT_TRUE(rig.service->registered().empty());  // the previous chord was released
  EXPECT_EQ(rig.binder.bound_chord(), std::nullopt);

  // Only the next register fails. The bind at the following step therefore succeeds, with no
  // earlier chord to unregister.
  rig.service->fail_next_register("BadValue (integer parameter out of range for operation) (error 2)");
  bound = bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon");
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().message(),
            "register chord: BadValue (integer parameter out of range for operation) (error 2)");

  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  EXPECT_EQ(rig.service->registered(), std::vector<Chord>{kDefault});
  EXPECT_EQ(rig.binder.bound_chord(), "Ctrl+Shift+Semicolon");
}

TEST(BindHotkey, RebindingUnregistersFirstAndIgnoresAFailedUnregister) {
  Rig rig;
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  // Rebinding the same chord still unregisters and registers again, which gives the three calls
  // checked below.
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  EXPECT_EQ(rig.service->calls(),
            (std::vector<std::string>{"register Ctrl+Shift+Semicolon", "unregister Ctrl+Shift+Semicolon",
                                      "register Ctrl+Shift+Semicolon"}));
  // Someone released the chord behind the binder's back: unregistering fails,
  // the new chord is bound all the same.
  ASSERT_TRUE(rig.service->unregister_chord(kDefault).has_value());
  // The service has already released the chord, so the binder's own unregister fails, and the bind
  // must still go on to register Ctrl+Alt+K.
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Alt+K").has_value());
  EXPECT_EQ(rig.service->registered(), std::vector<Chord>{kCtrlAltK});
  EXPECT_EQ(rig.binder.bound_chord(), "Ctrl+Alt+K");
}

TEST(HotkeyEdges, EachEdgeIsLoggedOnceAndForwardedAsAHotkeyEvent) {
  base::log::Capture cap;
  Rig rig;
  ASSERT_TRUE(bind_hotkey(rig.binder, "Ctrl+Shift+Semicolon").has_value());
  auto [event_tx, event_rx] = base::channel<RecorderEvent>();
  // The forwarder thread owns the edge receiver and a copy of the event sender.
  auto forwarder = base::spawn([edges = std::move(rig.edges.second), tx = event_tx]() mutable {
    recorder::forward_hotkey_edges(std::move(edges), tx);
  });
  // Drops the "hotkey bound" record so that only the four edge records are counted.
  cap.clear();
  const KeyEdge edges[] = {KeyEdge::Pressed, KeyEdge::Released, KeyEdge::Pressed, KeyEdge::Released};
  for (KeyEdge e : edges) ASSERT_TRUE(rig.service->fire(kDefault, e));
  const HotkeyEdge expected[] = {HotkeyEdge::Pressed, HotkeyEdge::Released, HotkeyEdge::Pressed, HotkeyEdge::Released};
  for (HotkeyEdge e : expected) {
    // recv blocks until the forwarder has turned the next edge into an event, so order is checked
    // one event at a time.
    auto event = event_rx.recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, RecorderEvent(RecorderEvent::Hotkey{e}));
  }
  auto records = cap.records();
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].message, "hotkey event received");
    EXPECT_EQ(records[i].target, "murmo_desktop_lib::hotkey::desktop");
    // Edges alternate starting with Pressed, so even indexes are Pressed: index 2 gives "Pressed",
    // index 3 "Released".
    EXPECT_EQ(records[i].field("edge"), i % 2 == 0 ? "Pressed" : "Released");
  }

  // A cleared flag silences the handler.
  rig.binder.enabled->store(false);
  cap.clear();
  ASSERT_TRUE(rig.service->fire(kDefault, KeyEdge::Pressed));
  EXPECT_TRUE(cap.records().empty());

  // The forwarder ends once every sender of the edge channel is gone.
  ASSERT_TRUE(rig.service->unregister_chord(kDefault).has_value());
  // Clears the two Sender copies the test can reach: the binder's and the rig's own.
  rig.binder.edge_tx = {};
  rig.edges.first = {};
  ASSERT_TRUE(forwarder.join().has_value());
  // Timeout, not a disconnect: event_tx in this scope still holds a sender. Nothing is queued
  // because the edge fired while the flag was off produced no event.
  EXPECT_EQ(event_rx.try_recv().error(), base::RecvError::Timeout);
}

TEST(HotkeyEdges, TheForwarderOutlivesTheRecorder) {
  auto [edge_tx, edge_rx] = base::channel<KeyEdge>();
  auto [event_tx, event_rx] = base::channel<RecorderEvent>();
  { auto gone = std::move(event_rx); }
  auto forwarder = base::spawn([edges = std::move(edge_rx), tx = std::move(event_tx)]() mutable {
    recorder::forward_hotkey_edges(std::move(edges), std::move(tx));
  });
  std::atomic<bool> enabled{true};
  // Calls the handler directly with a local flag and sender, with no binder or service involved.
  on_hotkey_event(enabled, edge_tx, KeyEdge::Pressed);
  on_hotkey_event(enabled, edge_tx, KeyEdge::Released);
  edge_tx = {};
  // A successful join shows the forwarder neither failed nor hung on its rejected sends once the
  // last edge sender was cleared.
  EXPECT_TRUE(forwarder.join().has_value());
}

}  // namespace
}  // namespace murmo::hotkey
