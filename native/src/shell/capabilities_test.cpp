/*
 * Tests the table loaded from the compiled-in capability data: its exact contents, admission by
 * page kind and labels, the opener's URL scope, and, on a hand-built table, that deny beats allow.
 * The loaded table is shared through a function-local static, so the data is parsed once for all
 * tests.
 */
#include "shell/capabilities.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvelle::shell {
namespace {

const CapabilityTable& table() {
    // A failed load is reported once and replaced by an empty table, so later tests still run and
    // fail on their own checks.
    static const CapabilityTable t = [] {
        auto loaded = load_capability_table();
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded.value_or(CapabilityTable{});
    }();
    return t;
}

TEST(CapabilityTable, ResolvesToTheGrantedCommands) {
    const auto& t = table();
    size_t entries = 0;
    std::set<std::string> doubled;
    for (const auto& [name, grants] : t.allowed) {
        entries += grants.size();
        // A command holds two grants when two permission references reached it, for example once
        // through a default set and once by name.
        if (grants.size() == 2) doubled.insert(name);
        EXPECT_LE(grants.size(), 2u) << name;
        for (const auto& g : grants) {
            EXPECT_TRUE(g.local_pages);
            EXPECT_EQ(g.windows.size(), 7u);
            EXPECT_TRUE(g.webviews.empty());
        }
    }
    // 108 distinct commands plus one extra entry for each of the 8 doubled ones gives the 116
    // entries.
    EXPECT_EQ(t.allowed.size(), 108u);
    EXPECT_EQ(entries, 116u);
    EXPECT_EQ(doubled, (std::set<std::string>{
                           "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                           "plugin:event|unlisten", "plugin:webview|webview_position", "plugin:webview|webview_size",
                           "plugin:window|inner_position", "plugin:window|inner_size"}));
    EXPECT_TRUE(t.denied.empty());
    EXPECT_EQ(t.opener_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(t.opener_deny.empty());

    std::map<std::string, int> per_plugin;
    // 7 is the length of "plugin:", so the substring is the plugin name up to the '|'. The
    // per-plugin counts add up to the 108 commands: 8+4+5+22+8+1+12+12+34+2.
    for (const auto& [name, grants] : t.allowed) ++per_plugin[name.substr(7, name.find('|') - 7)];
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 12},
                                                      {"window", 34}, {"opener", 2}}));
}

struct AdmitCase {
    bool local;
    std::string window, webview, name;
    Admission::Kind kind;
    std::string plugin_or_error;  // plugin for Builtin, error text for Refused
    // Empty by default; only Builtin cases set it.
    std::string command = {};
};

TEST(CapabilityTable, AdmitsByPageKindLabelAndCommand) {
    using K = Admission::Kind;
    const std::string acl = " not allowed by ACL";
    // "no_such_command" is admitted because application names are never checked against anything.
    // Built-in calls are refused for "main-2" and "other", which match none of the granted window
    // patterns.
    const std::vector<AdmitCase> cases = {
        // application commands: any label from the local page, never from a remote one
        {true, "main", "main", "get_local_user", K::Application, ""},
        {true, "main", "main", "no_such_command", K::Application, ""},
        {true, "idp-oauth", "idp-oauth", "get_local_user", K::Application, ""},
        {false, "main", "notes-workspace", "get_local_user", K::Refused, "Command get_local_user" + acl},
        {false, "main", "main", "get_local_user", K::Refused, "Command get_local_user" + acl},
        // built-in commands: granted ones for the seven labels on local pages
        {true, "main", "main", "plugin:event|listen", K::Builtin, "event", "listen"},
        {true, "main", "main", "plugin:event|unlisten", K::Builtin, "event", "unlisten"},
        {true, "main", "main", "plugin:opener|open_url", K::Builtin, "opener", "open_url"},
        {true, "main", "main", "plugin:app|version", K::Builtin, "app", "version"},
        {true, "main", "notes-workspace", "plugin:event|emit", K::Builtin, "event", "emit"},
        {true, "idp-oauth", "idp-oauth", "plugin:window|inner_size", K::Builtin, "window", "inner_size"},
        {true, "overview-fetch", "overview-fetch", "plugin:path|join", K::Builtin, "path", "join"},
        {true, "main", "main", "plugin:opener|open_path", K::Refused, "Command plugin:opener|open_path" + acl},
        {true, "main", "main", "plugin:window|create", K::Refused, "Command plugin:window|create" + acl},
        {true, "main", "main", "plugin:app|hide", K::Refused, "Command plugin:app|hide" + acl},
        {true, "main", "main", "plugin:nothing|here", K::Refused, "Command plugin:nothing|here" + acl},
        {true, "main", "main", "plugin:event", K::Refused, "Command plugin:event" + acl},
        {true, "main-2", "main-2", "plugin:event|listen", K::Refused, "Command plugin:event|listen" + acl},
        {true, "other", "other", "plugin:event|listen", K::Refused, "Command plugin:event|listen" + acl},
        {false, "main", "notes-workspace", "plugin:event|listen", K::Refused, "Command plugin:event|listen" + acl},
        {false, "idp-oauth", "idp-oauth", "plugin:app|version", K::Refused, "Command plugin:app|version" + acl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.local ? "local " : "remote ") + c.window + "/" + c.webview + " " + c.name);
        const Admission a = admit(table(), c.name, c.window, c.webview, c.local);
        EXPECT_EQ(a.kind, c.kind);
        // The error is compared only for refusals, and plugin and command only for built-in
        // admissions.
        if (c.kind == K::Refused) EXPECT_EQ(a.error, c.plugin_or_error);
        if (c.kind == K::Builtin) {
            EXPECT_EQ(a.plugin, c.plugin_or_error);
            EXPECT_EQ(a.command, c.command);
        }
    }
}

TEST(CapabilityTable, OpenerScope) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://www.ostrel.cn/download/", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+8610000000", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"https:/example.com", false},
        {" https://example.com", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(table().opener_allows(url), allowed) << url;
}

TEST(CapabilityTable, DenyWinsOverAllow) {
    CapabilityTable t;
    // A local-page grant for the "main" window only, with no web-view patterns.
    const Grant main_window{true, {"main"}, {}};
    t.allowed["plugin:event|emit"] = {main_window};
    t.denied["plugin:event|emit"] = {main_window};
    t.allowed["plugin:event|listen"] = {main_window};
    t.opener_allow = {"https://*"};
    t.opener_deny = {"https://blocked.example/*"};
    // The same grant in both lists leaves nothing, while a command that is only allowed keeps its
    // one grant.
    EXPECT_TRUE(t.resolve("plugin:event|emit", "main", "main", true).empty());
    EXPECT_EQ(t.resolve("plugin:event|listen", "main", "main", true).size(), 1u);
    // A URL matching both an allow and a deny pattern is refused.
    EXPECT_FALSE(t.opener_allows("https://blocked.example/x"));
    EXPECT_TRUE(t.opener_allows("https://fine.example/x"));
}

}  // namespace
}  // namespace tarvelle::shell
