/*
 * Tests the embedded page assets and the embed step that builds them. Each page table must list
 * index.html, main.js and styles.css. It must hold the script and stylesheet byte for byte, keep
 * the document with CR removed, and store every file brotli-compressed smaller than its size.
 * Hashes are recomputed with GLib as "'sha256-<Base64>'" sources and compared with the table's
 * script hash, taken over LF-only text, and with the per-page inline-script hashes. The embed
 * functions for line ends, hashing, inline-script search and source generation are tested
 * directly.
 */
#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed_core.hpp"
#include "host/bridge_script.hpp"
#include "host/page_assets.hpp"
#include "test_pages.hpp"

namespace vantrel::host {
namespace {

using testing::page_tables;
using testing::read_file;

// SHA-256 and Base64 from GLib, independent of the build step's OpenSSL.
std::string glib_source(const std::string& bytes) {
  // A SHA-256 digest is 32 bytes, whose Base64 is 44 characters. With "'sha256-" and the closing
  // quote the source is 53 characters, the size checked below.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// Whole files print badly: report the first difference instead.
::testing::AssertionResult same_bytes(const std::optional<std::string>& got, const std::string& want) {
  // A missing key fails outright; otherwise the failure reports both sizes and the index of the
  // first differing byte.
  if (!got) return ::testing::AssertionFailure() << "no such key";
  if (*got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got->size() && i < want.size() && (*got)[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "sizes " << got->size() << " and " << want.size() << ", first difference at byte " << i;
}

// Removes every CR, not only those before LF.
std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

TEST(HostAssets, TableHoldsTheThreePageFilesAsWritten) {
  // page_tables gives each table its name, source directory, assets, and whether its document has
  // an inline script.
  for (const auto& table : page_tables()) {
    SCOPED_TRACE(table.name);
    std::vector<std::string> keys;
    for (const auto& f : table.assets->list()) keys.emplace_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/main.js", "/styles.css"}));

    std::string js = read_file(table.dir + "/main.js");
    std::string css = read_file(table.dir + "/styles.css");
    // Without CR LF in the file, the byte-for-byte check could not show that the script's line
    // ends are kept.
    ASSERT_NE(js.find("\r\n"), std::string::npos) << "the script file is expected with CR LF line ends";
    EXPECT_TRUE(same_bytes(table.assets->get("/main.js"), js));
    EXPECT_TRUE(same_bytes(table.assets->get("/styles.css"), css));
    // The document is stored with LF line ends only.
    auto html = table.assets->get("/index.html");
    ASSERT_TRUE(html);
    EXPECT_TRUE(same_bytes(html, without_cr(read_file(table.dir + "/index.html"))));
    EXPECT_EQ(html->find('\r'), std::string::npos);
    // Stored compressed, not as text.
    for (const auto& f : table.assets->list()) EXPECT_LT(f.brotli.size(), f.size) << f.key;
  }
}

TEST(HostAssets, LookupIsExactAndCaseSensitive) {
  const auto& assets = host::placeholder_page_assets();
  // Keys must match exactly, so a change of case, a missing leading slash, a trailing slash and
  // the empty key all miss.
  for (const char* key : {"/INDEX.HTML", "index.html", "/index.html/", "/missing.js", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key));
  }
}

TEST(HostAssets, ScriptHashIsOverTheScriptWithLfLineEnds) {
  for (const auto& table : page_tables()) {
    SCOPED_TRACE(table.name);
    ASSERT_EQ(table.assets->common_hashes.size(), 1u);
    const PolicyHash& h = table.assets->common_hashes[0];
    EXPECT_EQ(h.kind, HashKind::script);
    EXPECT_EQ(h.source.size(), 53u);
    EXPECT_EQ(std::string(h.source), glib_source(without_cr(read_file(table.dir + "/main.js"))));
    // Not the digest of the file as stored.
    EXPECT_NE(std::string(h.source), glib_source(read_file(table.dir + "/main.js")));
  }
}

TEST(HostAssets, PageHashesListTheDocumentsInlineScripts) {
  for (const auto& table : page_tables()) {
    SCOPED_TRACE(table.name);
    ASSERT_EQ(table.assets->page_hashes.size(), 1u);
    EXPECT_EQ(table.assets->page_hashes[0].key, "/index.html");
    // For the document, hashes returns the common script hash followed by the page's inline-script
    // hashes. Any other key, known or not, gets the common hash alone.
    std::vector<PolicyHash> expected{table.assets->common_hashes[0]};
    if (table.has_inline_script) {
      // tests/host/page/index.html holds exactly this inline script.
      std::string source = glib_source("window.hashedInlineRan = true;");
      ASSERT_EQ(table.assets->page_hashes[0].hashes.size(), 1u);
      EXPECT_EQ(std::string(table.assets->page_hashes[0].hashes[0].source), source);
      expected.push_back(table.assets->page_hashes[0].hashes[0]);
    } else {
      EXPECT_TRUE(table.assets->page_hashes[0].hashes.empty());
    }
    EXPECT_EQ(table.assets->hashes("/index.html"), expected);
    for (const char* other : {"/main.js", "/styles.css", "/nothing.html"}) {
      SCOPED_TRACE(other);
      EXPECT_EQ(table.assets->hashes(other), std::vector<PolicyHash>{table.assets->common_hashes[0]});
    }
  }
}

// crlf_to_lf turns only CR LF pairs into LF and keeps lone CR. html_line_ends turns each CR LF and
// each lone CR into one LF. So "a\r\r\nb" becomes "a\r\nb" for the script and "a\n\nb" for HTML.
TEST(HostEmbed, LineEndNormalisation) {
  struct Case {
    const char* name;
    std::string in, script, html;
  };
  const Case cases[] = {
      {"crlf", "a\r\nb\r\n", "a\nb\n", "a\nb\n"},   {"lone cr", "a\rb", "a\rb", "a\nb"},
      {"cr cr lf", "a\r\r\nb", "a\r\nb", "a\n\nb"}, {"lf only", "a\nb", "a\nb", "a\nb"},
      {"trailing cr", "a\r", "a\r", "a\n"},         {"empty", "", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(embed::crlf_to_lf(tc.in), tc.script);
    EXPECT_EQ(embed::html_line_ends(tc.in), tc.html);
  }
}

TEST(HostEmbed, ScriptSourceIgnoresCrLfButNotContent) {
  const std::string lf = "'use strict';\nconsole.log(1);\n";
  const std::string crlf = "'use strict';\r\nconsole.log(1);\r\n";
  // The hash is taken after CR LF becomes LF, so both line-end forms hash alike, while different
  // content does not.
  EXPECT_EQ(embed::script_file_source(crlf), embed::script_file_source(lf));
  EXPECT_EQ(embed::script_file_source(crlf), glib_source(lf));
  EXPECT_NE(embed::script_file_source("console.log(2);\n"), embed::script_file_source(lf));
  // Published SHA-256 test vectors, Base64.
  EXPECT_EQ(embed::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(embed::sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// A script with src counts as external even if it has a body. Inline bodies are returned as raw
// text in document order, and style elements are ignored.
TEST(HostEmbed, FindsInlineScriptsOnly) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"none", "<!DOCTYPE html><html><head><script src=\"main.js\"></script></head><body></body></html>", {}},
      {"one inline", "<html><head><script>a = 1;</script></head></html>", {"a = 1;"}},
      {"in body, in order",
       "<p>x</p><script>one()</script><div><script>two()</script></div>",
       {"one()", "two()"}},
      {"empty inline", "<script></script>", {""}},
      {"src with body is external", "<script src=\"x.js\">ignored()</script>", {}},
      {"markup inside is text",
       "<script>if (a < b && c > d) x('</p>');</script>",
       {"if (a < b && c > d) x('</p>');"}},
      {"styles are not scripts", "<style>p{color:red}</style><p style=\"color:red\">x</p>", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(embed::inline_scripts(tc.html), tc.scripts);
  }
}

TEST(HostEmbed, GeneratedSetStoresDocumentWithLfAndHashesItsInlineScripts) {
  // Files come back in the order listed, so files[0] is the document and files[1] the script.
  auto set =
      embed::build_asset_set(ORIEL_SOURCE_DIR "/tests/host/page", {"index.html", "main.js", "styles.css"});
  ASSERT_EQ(set.files.size(), 3u);
  EXPECT_EQ(set.files[0].stored.find('\r'), std::string::npos);
  EXPECT_NE(set.files[1].stored.find("\r\n"), std::string::npos);
  ASSERT_EQ(set.page_hashes.size(), 1u);
  EXPECT_EQ(set.page_hashes[0].script_sources,
            std::vector<std::string>{glib_source("window.hashedInlineRan = true;")});
  // The generated C++ source defines an accessor named after the given table.
  std::string source = embed::generate_source(set, "some_table");
  EXPECT_NE(source.find("const PageAssets& some_table()"), std::string::npos);
}

TEST(HostEmbed, BridgeScriptIsTheScriptFileByteForByte) {
  // The page tests load the same file, so what they check is what the window injects.
  const std::string file = read_file(std::string(ORIEL_SOURCE_DIR) + "/src/host/bridge_script.js");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(BRIDGE_SCRIPT), file);
  // Bytes outside ASCII and NUL survive the generated table too.
  const std::string odd = std::string("caf\xc3\xa9 \0 end", 11);
  // The text becomes lowercase hex bytes and a string_view with an explicit length of 11, so the
  // embedded NUL does not cut it short.
  const std::string source = embed::generate_text_source(odd, "SOME_TEXT");
  EXPECT_NE(source.find("0xc3,0xa9,0x20,0x00,"), std::string::npos);
  EXPECT_NE(source.find("const std::string_view SOME_TEXT{reinterpret_cast<const char*>(text), 11u};"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel::host
