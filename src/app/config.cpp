/*
 * Builds the compiled-in application context and the shell configuration derived from it.
 * generate_app_context fills in the product data and the single main window. It adds the
 * development server parsed from kDevUrl, the deep-link schemes, the window icon, the version
 * parsed from the build's text and the permission set. It fails if a label, the URL or the version
 * does not check out. build_app_context runs that on its own thread, with a chosen stack size,
 * through run_on_context_thread, and exits the process with code 101 on failure. shell_config then
 * copies the context into platform::ShellConfig, with closures for asset lookup and permission
 * checks.
 */
#include "app/config.h"

#include <fmt/format.h>
#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/icons.h"
#include "base/build_config.h"

namespace murmo::app {
namespace {

constexpr const char* kDevUrl = "http://localhost:1420/";
// The version is the build's (project() in CMakeLists.txt), nowhere else.
constexpr const char* kVersionText = base::build::kVersion;

Result<std::uint64_t> parse_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Rejects empty parts, non-digits, trailing text, values beyond 64 bits and leading zeros: "0"
  // passes, "01" does not.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0')) {
    return fail(fmt::format("invalid version `{}`", text));
  }
  return value;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return false;
  }
  // Dots separate identifiers, so a dot may not start or end the text or follow another dot:
  // "rc.1" passes, while "rc..1" and ".rc" fail.
  return !s.starts_with('.') && !s.ends_with('.') && s.find("..") == std::string_view::npos;
}

Result<DevServer> parse_dev_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail(fmt::format("invalid development URL `{}`", url));
  DevServer out;
  out.scheme = std::string(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  auto slash = rest.find('/');
  // Without a slash the whole rest is the authority, and the path becomes "/".
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  // With no colon, host holds the whole authority, but the URL still fails here for lacking a
  // port.
  if (out.scheme != "http" || out.host.empty() || colon == std::string_view::npos) {
    return fail(fmt::format("invalid development URL `{}`", url));
  }
  std::string_view port = authority.substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  // The port must be all digits, fit its type and not be 0.
  if (ec != std::errc() || end != port.data() + port.size() || out.port == 0) {
    return fail(fmt::format("invalid development URL `{}`", url));
  }
  return out;
}

// Labels are matched exactly by the permission set; keep them to plain names.
bool valid_label(std::string_view label) {
  // Only letters, digits, '-', '_', '/' and ':' are allowed.
  if (label.empty()) return false;
  for (char c : label) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
              c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

platform::WindowConfig main_window() {
  platform::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.use_https_scheme = false;
  w.title = "Murmo";
  w.inner_size = {640, 720};
  w.center = true;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.visible = false;
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.shadow = true;
  w.transparent = false;
  w.fullscreen = false;
  w.maximized = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.background = platform::Rgba{0x0e, 0x0e, 0x0f, 0xff};
  w.theme = platform::Theme::FollowSystem;
  w.drag_drop = true;
  w.zoom_hotkeys = false;
  w.incognito = false;
  w.browser_extensions = false;
  w.javascript_disabled = false;
  return w;
}

struct ThreadJob {
  std::function<Result<AppContext>()> builder;
  std::optional<Result<AppContext>> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    // Every exception becomes a failed result here, so result is always set once the thread ends
    // and nothing leaves the thread function.
    job->result.emplace(job->builder());
  } catch (const std::exception& e) {
    job->result.emplace(fail(fmt::format("panicked: {}", e.what())));
  } catch (...) {
    job->result.emplace(fail("panicked"));
  }
  return nullptr;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut off first, at the first '+', so a '-' after it stays in the metadata;
  // the pre-release is then cut at the first '-' of what remains. Example: "1.2.3-rc.1+b.5" gives
  // build "b.5", pre-release "rc.1" and core "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!identifier_chars(v.build_metadata)) return fail(fmt::format("invalid version `{}`", text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!identifier_chars(v.pre_release)) return fail(fmt::format("invalid version `{}`", text));
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail(fmt::format("invalid version `{}`", text));
    auto number = parse_number(core.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

nlohmann::json DeepLinkConfig::to_json() const {
  nlohmann::json mobile_list = nlohmann::json::array();
  for (const MobileEntry& m : mobile) {
    mobile_list.push_back({{"scheme", m.schemes}, {"host", m.host}, {"pathPrefix", m.path_prefixes}});
  }
  return {{"desktop", {{"schemes", desktop_schemes}}}, {"mobile", mobile_list}};
}

const platform::WindowConfig* AppContext::window(std::string_view label) const {
  for (const platform::WindowConfig& w : windows) {
    // The first window with the label wins; the result is null when none has it.
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppContext> generate_app_context(PageAssets assets) {
  AppContext ctx;
  ctx.product_name = "Murmo";
  ctx.version = kVersionText;
  ctx.identifier = std::string(kIdentifier);
  ctx.windows.push_back(main_window());
  for (const platform::WindowConfig& w : ctx.windows) {
    // A bad label fails the whole context before anything else is built.
    if (!valid_label(w.label)) return fail(fmt::format("invalid window label `{}`", w.label));
  }
  ctx.content_security_policy = std::nullopt;

  // kDevUrl is fixed, so this fails only if that constant holds text parse_dev_url rejects.
  auto dev = parse_dev_url(kDevUrl);
  if (!dev) return std::unexpected(dev.error());
  ctx.dev_url = *dev;
  ctx.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

  ctx.deep_link.desktop_schemes = {"murmo"};
  ctx.deep_link.mobile = {{{"murmo"}, "auth", {"/callback"}}};

  auto icon = icons::window_icon_rgba();
  ctx.default_window_icon = {icons::kWindowIconSize, icons::kWindowIconSize,
                             std::vector<std::uint8_t>(icon.begin(), icon.end())};

  // The build's version must be valid semantic-version text, or no context is built and
  // build_app_context exits.
  auto version = parse_semver(kVersionText);
  if (!version) return std::unexpected(version.error());
  ctx.package_info = {"Murmo", *version, "Murmo", "Murmo \u2014 privacy-first voice-to-text desktop client",
                      "murmo-desktop"};

  ctx.permissions = PermissionSet::granted();
  ctx.assets = std::make_shared<const PageAssets>(std::move(assets));
  return ctx;
}

Result<AppContext> run_on_context_thread(std::function<Result<AppContext>()> builder, std::size_t stack_bytes) {
  // job lives on this stack; pthread_join below returns before this function does, so the pointer
  // handed to the thread stays valid.
  ThreadJob job{std::move(builder), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  // A non-zero code from setting the stack size or from starting the thread ends here, and in
  // either case no thread is running.
  if (rc != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  // run_job always sets result, so dereferencing it after the join is defined; a failure is
  // wrapped with its cause kept.
  if (!job.result->has_value()) {
    return fail("failed to build the compiled-in application context", job.result->error());
  }
  return std::move(*job.result);
}

AppContext build_app_context(PageAssets assets) {
  // The lambda owns a copy of assets and moves it into generate_app_context on the other thread.
  auto ctx = run_on_context_thread([assets]() mutable { return generate_app_context(std::move(assets)); });
  if (!ctx) {
    // The error chain is printed and flushed first, because the process ends on the next line.
    std::fprintf(stderr, "%s\n", ctx.error().chain().c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*ctx);
}

platform::ShellConfig shell_config(const AppContext& context) {
  platform::ShellConfig config;
  config.identifier = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  config.windows = context.windows;
  config.deep_link_schemes = context.deep_link.desktop_schemes;
  // The closure holds its own copy of the shared asset pointer, so lookups keep working after the
  // context is gone.
  config.asset = [assets = context.assets](std::string_view key) { return assets->get(key); };
  // The permissions are also captured by value and are queried on every call.
  config.allowed = [permissions = context.permissions](std::string_view command, std::string_view window, bool local) {
    return permissions->allowed(command, window, local);
  };
  config.opener_scope = context.permissions->opener_scope();
  // The icon dimensions are narrowed to int for the platform fields.
  config.default_icon_rgba = context.default_window_icon.rgba;
  config.default_icon_width = static_cast<int>(context.default_window_icon.width);
  config.default_icon_height = static_cast<int>(context.default_window_icon.height);
  return config;
}

}  // namespace murmo::app
