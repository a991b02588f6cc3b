/*
 * Builds the table that decides which built-in commands page script may call, and admits each call
 * against it. load_capability_table parses the two compiled-in JSON documents. Resolver then walks
 * each permission reference, follows default sets recursively, and adds one copy of the
 * capability's Grant per allowed or denied command; it also collects the opener's URL patterns. At
 * call time admit lets application commands through only from local pages and looks built-in ones
 * up in the table, where a matching deny beats any allow.
 */
#include "shell/capabilities.h"

#include <algorithm>

#include "embedded/capability_file.h"
#include "embedded/permission_sets.h"

namespace tarvelle::shell {

namespace {

// '*' matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool any_match(const std::vector<std::string>& patterns, const std::string& text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

bool grant_matches(const Grant& grant, const std::string& window_label, const std::string& webview_label,
                   bool local_page) {
    // Grants name no remote addresses, so a remote page never matches one.
    if (!local_page || !grant.local_pages) return false;
    return any_match(grant.windows, window_label) || any_match(grant.webviews, webview_label);
}

std::string permission_of(const std::string& command) {
    std::string name = command;
    // Permission names use hyphens where command names use underscores, so "inner_size" is granted
    // by "allow-inner-size".
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Resolves permission references of the shell's permission sets into grant entries. A permission
// reached twice (through a default set and by name) gives two entries, as the grants say.
class Resolver {
public:
    Resolver(const Json& sets, Grant grant, CapabilityTable& table)
        : sets_(sets), grant_(std::move(grant)), table_(table) {}

    // "SET:NAME", where SET may itself hold colons ("core:event:allow-listen").
    Status grant_reference(const std::string& reference, int depth = 0) {
        // The last colon splits the set from the permission: "core:event:allow-listen" gives set
        // "core:event" and permission "allow-listen".
        const auto colon = reference.rfind(':');
        if (colon == std::string::npos) return fail("permission " + reference + " names no permission set");
        return grant_permission(reference.substr(0, colon), reference.substr(colon + 1), depth);
    }

private:
    Status grant_permission(const std::string& set_name, const std::string& permission, int depth) {
        // Depth grows by one for each default list followed, so a loop of defaults ends in an
        // error instead of recursing without end.
        if (depth > 8) return fail("permission " + set_name + ":" + permission + " refers to itself");
        if (!sets_.contains(set_name)) return fail("unknown permission set " + set_name);
        const Json& set = sets_.at(set_name);
        // The plugin is the part after the last colon, "event" for "core:event". With no colon,
        // npos + 1 wraps to 0 and the whole name is kept.
        const std::string plugin = set_name.substr(set_name.rfind(':') + 1);
        if (permission == "default") {
            for (const auto& item : set.value("default", Json::array())) {
                const std::string ref = item.get<std::string>();
                // Default entries with a colon name another set; bare names are looked up in this
                // same set.
                auto st = ref.find(':') != std::string::npos ? grant_reference(ref, depth + 1)
                                                             : grant_permission(set_name, ref, depth + 1);
                if (!st) return st;
            }
            return {};
        }
        for (const auto& item : set.value("commands", Json::array())) {
            const std::string command = item.get<std::string>();
            const std::string full = "plugin:" + plugin + "|" + command;
            // An allow- or deny- prefix on one command's hyphenated name covers just that command,
            // and the first match ends the lookup.
            if (permission == "allow-" + permission_of(command)) {
                table_.allowed[full].push_back(grant_);
                return {};
            }
            if (permission == "deny-" + permission_of(command)) {
                table_.denied[full].push_back(grant_);
                return {};
            }
        }
        // Anything else must be a named permission of the set, and its commands are only ever
        // added as allowed.
        const Json named = set.value("permissions", Json::object());
        if (!named.contains(permission)) return fail("unknown permission " + set_name + ":" + permission);
        const Json& entry = named.at(permission);
        for (const auto& item : entry.value("commands", Json::array()))
            table_.allowed["plugin:" + plugin + "|" + item.get<std::string>()].push_back(grant_);
        if (entry.contains("scope")) {
            // The link opener's URL scope is the only scope the shell knows.
            if (plugin != "opener") return fail("permission " + set_name + ":" + permission + " has an unknown scope");
            for (const auto& s : entry.at("scope").value("allow", Json::array()))
                table_.opener_allow.push_back(s.at("url").get<std::string>());
            for (const auto& s : entry.at("scope").value("deny", Json::array()))
                table_.opener_deny.push_back(s.at("url").get<std::string>());
        }
        return {};
    }

    const Json& sets_;
    Grant grant_;
    CapabilityTable& table_;
};

Result<CapabilityTable> resolve_capability(const Json& capability, const Json& sets) {
    Grant grant;
    grant.local_pages = capability.value("local", false);
    grant.windows = capability.value("windows", std::vector<std::string>{});
    grant.webviews = capability.value("webviews", std::vector<std::string>{});
    CapabilityTable table;
    Resolver resolver(sets, grant, table);
    // The first reference that fails aborts loading with its error.
    for (const auto& item : capability.at("permissions"))
        if (auto st = resolver.grant_reference(item.get<std::string>()); !st) return fail(st.error());
    return table;
}

}  // namespace

std::vector<Grant> CapabilityTable::resolve(const std::string& command, const std::string& window_label,
                                            const std::string& webview_label, bool local_page) const {
    // Deny is checked first: one matching deny grant returns no grants even when allows match too.
    if (auto it = denied.find(command); it != denied.end())
        for (const auto& grant : it->second)
            if (grant_matches(grant, window_label, webview_label, local_page)) return {};
    std::vector<Grant> matched;
    if (auto it = allowed.find(command); it != allowed.end())
        for (const auto& grant : it->second)
            if (grant_matches(grant, window_label, webview_label, local_page)) matched.push_back(grant);
    return matched;
}

bool CapabilityTable::opener_allows(const std::string& url) const {
    // Deny patterns win, and an empty allow list admits no URL.
    return !any_match(opener_deny, url) && any_match(opener_allow, url);
}

Result<CapabilityTable> load_capability_table() {
    // parse, at() and get throw on bad text, missing keys or wrong types, including inside
    // resolve_capability. Catching the library's exception base turns all of these into a failed
    // Result.
    try {
        const Json capability = Json::parse(embedded::capability_file);
        const Json sets = Json::parse(embedded::permission_sets);
        return resolve_capability(capability, sets.at("sets"));
    } catch (const Json::exception& e) {
        return fail(std::string("invalid capability data: ") + e.what());
    }
}

Admission admit(const CapabilityTable& table, const std::string& name, const std::string& window_label,
                const std::string& webview_label, bool local_page) {
    Admission out;
    const std::string refused = "Command " + name + " not allowed by ACL";
    static constexpr std::string_view kPluginPrefix = "plugin:";
    // Anything not starting with "plugin:" is an application command and never consults the table.
    if (!name.starts_with(kPluginPrefix)) {
        // Application commands need no grant from the application's own pages, and have none
        // for any other page.
        if (!local_page) {
            out.error = refused;
            return out;
        }
        out.kind = Admission::Kind::Application;
        return out;
    }
    // The table is checked before the name is split. A name with no grant, such as "plugin:event"
    // without a '|', is refused.
    if (table.resolve(name, window_label, webview_label, local_page).empty()) {
        out.error = refused;
        return out;
    }
    const std::string rest = name.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    out.kind = Admission::Kind::Builtin;
    out.plugin = rest.substr(0, bar);
    out.command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    return out;
}

}  // namespace tarvelle::shell
