/*
 * Checks that build_app_context yields fixed configuration, package data, a default icon and
 * grants, and that it hands the page assets through by reference to the same static data. It also
 * checks that build_context_on_thread, which returns a Result, yields the same content. Further
 * tests check the icon's alpha values and which version texts parse_version accepts.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/app_context.hpp"
#include "test_pages.hpp"

namespace vantrel::host {
namespace {

TEST(HostContext, ConfigurationValues) {
  const auto& assets = placeholder_page_assets();
  AppContext ctx = build_app_context(assets);
  const Config& c = ctx.config;
  EXPECT_EQ(c.product_name, "Oriel");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.tarnwell.vantrel");
  EXPECT_EQ(c.content_security_policy, "default-src 'self'; style-src 'self' 'unsafe-inline';");
  // The length pins the exact bytes, such as the final semicolon, beyond the text compared just
  // above.
  EXPECT_EQ(c.content_security_policy.size(), 53u);
  EXPECT_TRUE(c.global_script_api);
  EXPECT_EQ(c.frontend_dist, "../src");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/256x256.png", "icons/icon.ico"}));

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Oriel");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 760);
  EXPECT_EQ(w.height, 450);
  EXPECT_EQ(w.min_width, 500);
  EXPECT_EQ(w.min_height, 300);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable);
  EXPECT_FALSE(w.always_on_top);

  EXPECT_EQ(ctx.package_info.name, "Oriel");
  EXPECT_EQ(ctx.package_info.version, (Version{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package_info.package_name, "vantrel-gui");
  EXPECT_TRUE(ctx.package_info.authors.empty());
  EXPECT_TRUE(ctx.package_info.description.empty());

  EXPECT_EQ(ctx.default_window_icon.width, 16);
  EXPECT_EQ(ctx.default_window_icon.height, 16);
  // A 16 by 16 icon at 4 RGBA bytes per pixel is 1024 bytes.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
  EXPECT_FALSE(ctx.app_icon);

  // Handed in unchanged: the very same static data.
  EXPECT_EQ(ctx.assets.files.data(), assets.files.data());
  EXPECT_EQ(ctx.assets.common_hashes.data(), assets.common_hashes.data());
  // The context's grants are those resolve_grants gives on its own.
  EXPECT_EQ(ctx.permissions.allowed, resolve_grants().allowed);
}

TEST(HostContext, SameContentEveryTimeAndFromTheContextThread) {
  const auto& assets = placeholder_page_assets();
  AppContext a = build_app_context(assets);
  // The result carries an error text, which is printed if building the context fails.
  auto b = build_context_on_thread(assets);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a.config.windows.size(), b->config.windows.size());
  EXPECT_EQ(a.config.content_security_policy, b->config.content_security_policy);
  EXPECT_EQ(a.config.identifier, b->config.identifier);
  EXPECT_EQ(a.default_window_icon.rgba, b->default_window_icon.rgba);
  EXPECT_EQ(a.permissions.allowed, b->permissions.allowed);
  EXPECT_EQ(a.package_info.version, b->package_info.version);
  // Both contexts point at the same file table, so neither made a copy of it.
  EXPECT_EQ(a.assets.files.data(), b->assets.files.data());
  EXPECT_EQ(a.config.version, b->config.version);
  EXPECT_EQ(a.config.frontend_dist, b->config.frontend_dist);
  EXPECT_EQ(a.config.bundle_icons, b->config.bundle_icons);
}

TEST(HostContext, IconIsOpaqueWhereDrawn) {
  Icon icon = default_window_icon();
  int opaque = 0, clear = 0;
  // Starting at 3 and stepping by 4 reads the alpha byte of each of the 256 pixels.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    if (icon.rgba[i] == 255) ++opaque;
    if (icon.rgba[i] == 0) ++clear;
  }
  EXPECT_EQ(opaque + clear, 256);  // no half-transparent pixels
  // More than 200 of the 256 pixels are drawn.
  EXPECT_GT(opaque, 200);
}

TEST(HostContext, VersionText) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // A version is exactly three numbers without leading zeros, followed by an optional "-pre" and
  // an optional "+build". Anything with two or four parts, an empty part, letters, a sign or no
  // text gives nullopt.
  const Case cases[] = {
      {"0.1.0", Version{0, 1, 0, "", ""}},
      {"10.20.30", Version{10, 20, 30, "", ""}},
      {"1.2.3-rc.1+b5", Version{1, 2, 3, "rc.1", "b5"}},
      {"1.2.3+b5", Version{1, 2, 3, "", "b5"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"a.b.c", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(parse_version(tc.text), tc.version);
  }
}

}  // namespace
}  // namespace vantrel::host
