/*
 * Tests the asset server step by step. key_for_path turns a request path into a table key,
 * resolve_key applies the fallbacks, and serve_asset builds the answer with its content type and,
 * for the page only, a policy that page_policy extends with hashes. is_app_uri tells the app
 * origin from every other address. Cases run over the placeholder assets, the embedded page's
 * assets and a small table made here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed_core.hpp"
#include "host/app_context.hpp"
#include "host/serve.hpp"
#include "test_pages.hpp"

namespace vantrel::host {
namespace {

// A table made in the test: a page only below /docs, so no "/index.html" fallback exists.
struct SmallTable {
  // Members initialise in declaration order, so each compressed string exists before files points
  // into it, and files exists before assets. The last field of each file is its uncompressed size.
  std::string html = "<p>docs</p>", css = "p{}";
  std::string html_z = embed::brotli_compress(html), css_z = embed::brotli_compress(css);
  std::vector<AssetFile> files{
      {"/docs/index.html",
       {reinterpret_cast<const unsigned char*>(html_z.data()), html_z.size()},
       html.size()},
      {"/docs.css", {reinterpret_cast<const unsigned char*>(css_z.data()), css_z.size()}, css.size()},
  };
  PageAssets assets{files, {}, {}};
};

// The policy expected for the placeholder page: the configured one with script-src 'self', the
// first common hash, then the first hash listed for the page.
std::string placeholder_policy() {
  const auto& a = placeholder_page_assets();
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
         std::string(a.common_hashes[0].source) + " " + std::string(a.page_hashes[0].hashes[0].source);
}

TEST(HostServe, RequestPathBecomesKey) {
  struct Case {
    const char* name;
    std::string path, key;
  };
  // Only one trailing slash is dropped, so /main.js// keeps one, while empty, / and // all become
  // /index.html. Percent escapes decode only when well formed; a bad or cut escape stays as
  // written.
  const Case cases[] = {
      {"bare origin", "", "/index.html"},
      {"root", "/", "/index.html"},
      {"window address", "/index.html", "/index.html"},
      {"one trailing slash dropped", "/main.js/", "/main.js"},
      {"only one trailing slash dropped", "/main.js//", "/main.js/"},
      {"double slash root", "//", "/index.html"},
      {"percent-decoded", "/%6Dain.js", "/main.js"},
      {"decoded blank", "/a%20b.css", "/a b.css"},
      {"malformed escape kept", "/bad%zz", "/bad%zz"},
      {"cut escape kept", "/cut%4", "/cut%4"},
      {"nested", "/docs/a.html", "/docs/a.html"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(key_for_path(tc.path), tc.key);
  }
}

TEST(HostServe, FallbacksInOrder) {
  const auto& page = placeholder_page_assets();
  SmallTable small;
  struct Case {
    const char* name;
    const PageAssets* assets;
    std::string path;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"exact", &page, "/main.js", "/main.js"},
      {"path + .html", &page, "/index", "/index.html"},
      {"absent path gets the page", &page, "/missing/thing", "/index.html"},
      {"case differs gets the page", &page, "/Main.js", "/index.html"},
      {"path + /index.html", &small.assets, "/docs", "/docs/index.html"},
      {"path + /index.html with slash", &small.assets, "/docs/", "/docs/index.html"},
      {"exact in small table", &small.assets, "/docs.css", "/docs.css"},
      {"nothing to fall back to", &small.assets, "/other", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(resolve_key(*tc.assets, tc.path), tc.key);
  }
}

// Each body must equal the stored asset under the resolved key. Only the text/html answers carry
// the policy, including an absent path that is served the page.
TEST(HostServe, AnswersCarryContentTypeAndPolicyOnlyOnThePage) {
  const auto& assets = placeholder_page_assets();
  struct Case {
    const char* name;
    std::string path, key, type;
    bool policy;
  };
  const Case cases[] = {
      {"bare origin", "", "/index.html", "text/html", true},
      {"window address", "/index.html", "/index.html", "text/html", true},
      {"script", "/main.js", "/main.js", "text/javascript", false},
      {"style sheet", "/styles.css", "/styles.css", "text/css", false},
      {"absent path", "/no/such/file.png", "/index.html", "text/html", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = serve_asset(assets, CONTENT_SECURITY_POLICY, tc.path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->key, tc.key);
    EXPECT_EQ(r->content_type, tc.type);
    EXPECT_EQ(r->body, assets.get(tc.key));
    if (tc.policy) {
      EXPECT_EQ(r->content_security_policy, placeholder_policy());
    } else {
      EXPECT_FALSE(r->content_security_policy);
    }
  }
  auto js = serve_asset(assets, CONTENT_SECURITY_POLICY, "/main.js");
  ASSERT_TRUE(js);
  // The placeholder script holds CRLF line breaks, and they must come through serving unchanged.
  EXPECT_NE(js->body.find("\r\n"), std::string::npos);
}

// Unlike the placeholder page, the expected policy here has 'self' and the first common hash
// alone, with no hash of the page's own.
TEST(HostServe, RealPagePolicyHasSelfAndExactlyTheScriptHash) {
  const auto& assets = embedded_page_assets();
  auto r = serve_asset(assets, CONTENT_SECURITY_POLICY, "/index.html");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                std::string(assets.common_hashes[0].source));
}

// With no /index.html to fall back on, serve_asset must return an error naming the path rather
// than an empty answer.
TEST(HostServe, MissingAssetIsAnErrorNotAnAnswer) {
  SmallTable small;
  auto r = serve_asset(small.assets, CONTENT_SECURITY_POLICY, "/other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /other");
}

// The cases expect page_policy to put 'self' into the directive it extends unless it is already
// there. Script hashes go to script-src and style hashes to style-src, in the order given, and a
// missing directive is created. Directives are rewritten with single blanks and joined by "; ",
// empty ones dropped. With no hashes the configured policy comes back as it was.
TEST(HostServe, PolicyExtension) {
  const PolicyHash a{HashKind::script, "'sha256-A'"};
  const PolicyHash b{HashKind::script, "'sha256-B'"};
  const PolicyHash s{HashKind::style, "'sha256-S'"};
  struct Case {
    const char* name;
    std::string configured;
    std::vector<PolicyHash> hashes;
    std::string expected;
  };
  const Case cases[] = {
      {"script-src created",
       CONTENT_SECURITY_POLICY,
       {a},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A'"},
      {"two hashes in order",
       CONTENT_SECURITY_POLICY,
       {a, b},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"no hashes leaves it as configured",
       CONTENT_SECURITY_POLICY,
       {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"existing directive gets 'self'",
       "script-src https://x.test",
       {a},
       "script-src https://x.test 'self' 'sha256-A'"},
      {"'self' not doubled", "script-src 'self'", {a}, "script-src 'self' 'sha256-A'"},
      {"style hash extends style-src",
       CONTENT_SECURITY_POLICY,
       {s},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-S'"},
      {"empty policy", "", {a}, "script-src 'self' 'sha256-A'"},
      {"blanks and empty directives",
       "  default-src   'self' ;; ",
       {a},
       "default-src 'self'; script-src 'self' 'sha256-A'"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(page_policy(tc.configured, tc.hashes), tc.expected);
  }
}

// Only the app scheme with host localhost counts, in any letter case, with no port and no user
// part; a query right after the host still counts. A host that only begins with localhost, any
// other scheme, and a bare or empty address do not.
TEST(HostServe, OnlyTheAppOriginIsLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost?x=1", true},
      {"APP://LOCALHOST/main.js", true},
      {"app://localhost.evil.test/", false},
      {"app://localhost:8080/", false},
      {"app://user@localhost/", false},
      {"app://other/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:9/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"localhost/index.html", false},
      {"", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.uri);
    EXPECT_EQ(is_app_uri(tc.uri), tc.local);
  }
}

}  // namespace
}  // namespace vantrel::host
