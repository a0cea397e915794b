/*
 * Tests the compiled-in application context: identity and package fields, the single main window,
 * the default icon, version parsing, and building the context on a separate thread with a large
 * stack. generate_app_context takes the page assets, so most tests pass an empty table.
 * shell_config turns a finished context into the platform shell's settings. run_on_context_thread
 * turns a returned failure, a thrown exception or a failure to create the thread into one error
 * chain with a common prefix.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

namespace murmo::app {
namespace {

// An empty table, because these tests need a context, not page files.
PageAssets no_assets() {
  return PageAssets(AssetTable{}, {});
}

TEST(AppConfig, IdentityPackageAndDeepLink) {
  auto ctx = generate_app_context(no_assets());
  ASSERT_TRUE(ctx.has_value()) << ctx.error().chain();
  EXPECT_EQ(ctx->product_name, "Murmo");
  EXPECT_EQ(ctx->version, "1.0.1");
  EXPECT_EQ(ctx->identifier, "app.murmo.desktop");
  // The five fields are major, minor and patch, then empty pre-release and build strings.
  EXPECT_EQ(ctx->package_info.version, (SemVer{1, 0, 1, "", ""}));
  // The description's bytes include a UTF-8 em dash.
  EXPECT_EQ(ctx->package_info.description, "Murmo \xE2\x80\x94 privacy-first voice-to-text desktop client");
  EXPECT_EQ(ctx->package_info.crate_name, "murmo-desktop");
  EXPECT_EQ(ctx->package_info.authors, "Murmo");
  EXPECT_FALSE(ctx->content_security_policy.has_value());
  EXPECT_EQ(ctx->dev_url.port, 1420);
  EXPECT_EQ(ctx->dev_url.path, "/");
  EXPECT_EQ(ctx->frontend_dist, "../dist");
  EXPECT_EQ(ctx->deep_link.to_json(), nlohmann::json::parse(R"({
    "desktop": {"schemes": ["murmo"]},
    "mobile": [{"scheme": ["murmo"], "host": "auth", "pathPrefix": ["/callback"]}]})"));
  ASSERT_NE(ctx->permissions, nullptr);
  // Counts every entry in the permission table, so adding or removing one operation changes this
  // number.
  EXPECT_EQ(ctx->permissions->operations().size(), 121u);
  ASSERT_NE(ctx->assets, nullptr);
}

TEST(AppConfig, MainWindowTable) {
  auto ctx = generate_app_context(no_assets());
  ASSERT_TRUE(ctx.has_value());
  ASSERT_EQ(ctx->windows.size(), 1u);
  const platform::WindowConfig* w = ctx->window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_FALSE(w->use_https_scheme);
  EXPECT_EQ(w->title, "Murmo");
  EXPECT_EQ(w->inner_size.width, 640);
  EXPECT_EQ(w->inner_size.height, 720);
  EXPECT_TRUE(w->center);
  EXPECT_FALSE(w->position.has_value() || w->min_inner_size.has_value() || w->max_inner_size.has_value());
  EXPECT_FALSE(w->resizable);
  EXPECT_TRUE(w->maximizable && w->minimizable && w->closable);
  // The main window starts hidden.
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->focus && w->focusable && w->decorations && w->shadow);
  EXPECT_FALSE(w->transparent || w->fullscreen || w->maximized || w->always_on_top || w->always_on_bottom);
  EXPECT_FALSE(w->skip_taskbar || w->visible_on_all_workspaces || w->content_protected);
  EXPECT_EQ(w->background, (platform::Rgba{0x0e, 0x0e, 0x0f, 0xff}));
  EXPECT_EQ(w->theme, platform::Theme::FollowSystem);
  EXPECT_TRUE(w->drag_drop);
  EXPECT_FALSE(w->zoom_hotkeys || w->incognito || w->browser_extensions || w->javascript_disabled);
}

TEST(AppConfig, DefaultWindowIconIs16x16TealAtTwoOpacities) {
  auto ctx = generate_app_context(no_assets());
  ASSERT_TRUE(ctx.has_value());
  const WindowIcon& icon = ctx->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 by 16 pixels at four RGBA bytes each makes 1024 bytes.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  int drawn = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    std::uint8_t a = icon.rgba[i + 3];
    // Fully transparent pixels are background; every drawn pixel must have the one fixed colour,
    // at alpha 128 or 64.
    if (a == 0) continue;
    ++drawn;
    EXPECT_TRUE(a == 128 || a == 64) << "alpha " << int(a) << " at pixel " << i / 4;
    EXPECT_EQ(icon.rgba[i], 0x0d);
    EXPECT_EQ(icon.rgba[i + 1], 0xa7);
    EXPECT_EQ(icon.rgba[i + 2], 0x9f);
  }
  // More than 20 drawn pixels rules out an almost empty icon that would still pass the per-pixel
  // checks.
  EXPECT_GT(drawn, 20);
}

TEST(AppConfig, SemVerParsing) {
  struct Case {
    const char* text;
    bool ok;
    SemVer v;
  } cases[] = {
      {"1.0.1", true, {1, 0, 1, "", ""}},
      {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"1.0", false, {}},
      {"1.0.1.2", false, {}},
      {"01.0.1", false, {}},
      {"1.x.1", false, {}},
      {"1.0.1-", false, {}},
      {"", false, {}},
      {"1.0.1+", false, {}},
  };
  // A version needs exactly three numeric parts with no leading zeros, and a "-" or "+" must be
  // followed by text; a failure message quotes the input in backticks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok)
      EXPECT_EQ(*v, c.v);
    else
      EXPECT_EQ(v.error().message(), std::string("invalid version `") + c.text + "`");
  }
}

TEST(AppConfig, BuiltOnAThreadWithAn8MiBStack) {
  std::size_t seen = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  auto ctx = run_on_context_thread([&]() -> Result<AppContext> {
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's actual attributes, including its stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    // Confirms that the builder ran on a new thread and not on the caller's.
    other_thread = !pthread_equal(caller, pthread_self());
    return generate_app_context(no_assets());
  });
  ASSERT_TRUE(ctx.has_value());
  EXPECT_TRUE(other_thread);
  // At least kContextStackBytes, because the system may round the requested size up.
  EXPECT_GE(seen, kContextStackBytes);
  EXPECT_EQ(ctx->identifier, "app.murmo.desktop");
}

TEST(AppConfig, ThreadFailuresAreReported) {
  auto failing = run_on_context_thread([]() -> Result<AppContext> { return fail("invalid window label `x y`"); });
  ASSERT_FALSE(failing.has_value());
  // A returned failure gets a fixed prefix in the error chain.
  EXPECT_EQ(failing.error().chain(), "failed to build the compiled-in application context: invalid window label `x y`");

  auto throwing = run_on_context_thread([]() -> Result<AppContext> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(throwing.has_value());
  // A thrown exception is caught on the thread and reported as "panicked:" with its message,
  // instead of being propagated to the caller.
  EXPECT_EQ(throwing.error().chain(), "failed to build the compiled-in application context: panicked: boom");

  // A stack below the system minimum cannot be had.
  auto no_thread = run_on_context_thread([]() -> Result<AppContext> { return fail("not run"); }, 1);
  ASSERT_FALSE(no_thread.has_value());
  // Only the start of the message is fixed; the rest carries the system's reason.
  EXPECT_TRUE(no_thread.error().message().starts_with("unable to create thread with 8MiB stack: "))
      << no_thread.error().message();
}

TEST(AppConfig, ShellConfigCarriesTheContext) {
  // Uses the embedded assets this time, so lookups through the shell config can be compared with
  // the context's own.
  auto ctx = generate_app_context(PageAssets::embedded());
  ASSERT_TRUE(ctx.has_value());
  platform::ShellConfig c = shell_config(*ctx);
  EXPECT_EQ(c.identifier, "app.murmo.desktop");
  ASSERT_EQ(c.windows.size(), 1u);
  const platform::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Murmo");
  EXPECT_EQ(w.inner_size.width, 640);
  EXPECT_EQ(w.inner_size.height, 720);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable || w.visible || w.position.has_value());
  EXPECT_EQ(w.background, (platform::Rgba{0x0e, 0x0e, 0x0f, 0xff}));
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"murmo"});
  EXPECT_EQ(c.opener_scope, ctx->permissions->opener_scope());
  // The permission check depends on both the operation and the window label: hide is allowed for
  // the toast window, while set_size is refused for main.
  EXPECT_TRUE(c.allowed("shell:window|hide", "toast", true));
  EXPECT_FALSE(c.allowed("shell:window|set_size", "main", true));
  EXPECT_EQ(c.asset("/index.html"), ctx->assets->get("/index.html"));
  EXPECT_TRUE(c.asset("/index.html").has_value());
  EXPECT_EQ(c.default_icon_rgba.size(), 1024u);
  EXPECT_EQ(c.default_icon_width, 16);
}

TEST(AppConfig, StartUpEntryReturnsTheContext) {
  // Unlike generate_app_context, this returns the context itself rather than a Result.
  auto ctx = build_app_context(no_assets());
  EXPECT_EQ(ctx.product_name, "Murmo");
}

}  // namespace
}  // namespace murmo::app
