/*
 * Checks the permission tables that resolve_grants builds, check_permission's verdicts on calls,
 * and the helpers that split a host command name into a plug-in and an operation.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host/permissions.hpp"

namespace vantrel::host {
namespace {

TEST(HostPermissions, ResolvedTablesGrantNinetyOneOperationsToTheMainWindowOnly) {
  auto tables = resolve_grants();
  EXPECT_EQ(tables.allowed.size(), 91u);
  // The one record every resolved operation must carry: local origin, the window pattern main, and
  // both remaining fields empty.
  const GrantRecord expected{ExecutionContext::local, {"main"}, {}, {}};
  std::map<std::string, int> per_plugin;
  for (const auto& [key, records] : tables.allowed) {
    SCOPED_TRACE(key.first + "." + key.second);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expected);
    ++per_plugin[key.first];
  }
  // These counts sum to the 91 checked above (7+4+5+22+8+1+11+4+29), so a grant moved from one
  // plug-in to another fails here even when the total holds.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 11},
                                                    {"webview", 4},
                                                    {"window", 29}}));
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(tables.operation_scopes.empty());
  EXPECT_TRUE(tables.global_scope.empty());
}

TEST(HostPermissions, CheckOfCalls) {
  auto tables = resolve_grants();
  struct Case {
    const char* name;
    std::string plugin, op, window;
    ExecutionContext origin;
    bool allowed;
  };
  const auto local = ExecutionContext::local;
  // A call passes only when its pair has a grant, the whole window label matches main and the
  // origin is local. Labels such as main2 or an empty one fail, as do ungranted operations of a
  // granted plug-in, unknown plug-ins and names with an empty plug-in.
  const Case cases[] = {
      {"listen", "event", "listen", "main", local, true},
      {"unlisten", "event", "unlisten", "main", local, true},
      {"emit", "event", "emit", "main", local, true},
      {"close", "window", "close", "main", local, true},
      {"always on top", "window", "set_always_on_top", "main", local, true},
      {"title", "window", "set_title", "main", local, true},
      {"read a flag", "window", "is_maximized", "main", local, true},
      {"resize is not granted", "window", "set_size", "main", local, false},
      {"move is not granted", "window", "set_position", "main", local, false},
      {"another window", "event", "listen", "other", local, false},
      {"a label that only starts like main", "event", "listen", "main2", local, false},
      {"no label", "event", "listen", "", local, false},
      {"remote page", "event", "listen", "main", ExecutionContext::remote, false},
      {"unknown plug-in", "fs", "read_file", "main", local, false},
      {"own command names are no plug-in operations", "", "connect", "main", local, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = check_permission(tables, tc.plugin, tc.op, tc.window, tc.origin);
    EXPECT_EQ(r.ok(), tc.allowed);
    if (!r.ok()) {
      // A refusal's message must name the pair, e.g. window.set_size not allowed.
      EXPECT_NE(r.error().find(tc.plugin + "." + tc.op + " not allowed"), std::string::npos) << r.error();
    }
  }
}

// Window patterns are globs matched against the whole label, so ma* takes main and mast but not
// xmain. A denial with * wins over a grant for main on the same pair.
TEST(HostPermissions, DenialWinsAndPatternsAreGlobs) {
  PermissionTables tables;
  tables.allowed[{"event", "listen"}] = {{ExecutionContext::local, {"ma*"}, {}, {}}};
  tables.allowed[{"event", "emit"}] = {{ExecutionContext::local, {"main"}, {}, {}}};
  tables.denied[{"event", "emit"}] = {{ExecutionContext::local, {"*"}, {}, {}}};
  EXPECT_TRUE(check_permission(tables, "event", "listen", "main", ExecutionContext::local));
  EXPECT_TRUE(check_permission(tables, "event", "listen", "mast", ExecutionContext::local));
  EXPECT_FALSE(check_permission(tables, "event", "listen", "xmain", ExecutionContext::local));
  EXPECT_FALSE(check_permission(tables, "event", "emit", "main", ExecutionContext::local));
}

// Only names beginning with plugin: in exactly that case are host operations. The rest splits at
// the first bar, so a|b|c gives plug-in a and operation b|c. A prefixed name with no bar, or with
// an empty side, is still a host operation but splits to an empty key.
TEST(HostPermissions, HostOperationNames) {
  struct Case {
    std::string name;
    bool host;
    OperationKey key;
  };
  const Case cases[] = {
      {"plugin:window|close", true, {"window", "close"}},
      {"plugin:event|listen", true, {"event", "listen"}},
      {"plugin:a|b|c", true, {"a", "b|c"}},
      {"plugin:window", true, {}},
      {"plugin:|close", true, {}},
      {"plugin:window|", true, {}},
      {"window|close", false, {}},
      {"Plugin:window|close", false, {}},
      {"connect", false, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(is_host_operation(tc.name), tc.host);
    EXPECT_EQ(split_host_operation(tc.name), tc.key);
  }
}

}  // namespace
}  // namespace vantrel::host
