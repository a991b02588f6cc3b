// Arbitrary text as a URL handed to the link opener, and as a URL pattern with the text it is
// matched against (pattern, line feed, text). Matching must not crash and must agree with the
// pattern rule ("*" any run of characters, everything else itself); the built-in scope opens
// exactly the mailto:, tel:, http:// and https:// addresses; and the capability table never
// admits a command from a remote page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "shell/capabilities.h"

using namespace tarvelle::shell;
using tarvelle::fuzz::check;

namespace {

// The pattern rule, by dynamic programming over prefixes.
bool matches(std::string_view pattern, std::string_view text) {
    std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
    row[0] = 1;
    for (std::size_t t = 1; t <= text.size(); ++t) row[t] = 0;
    for (const char p : pattern) {
        next.assign(text.size() + 1, 0);
        if (p == '*') {
            next[0] = row[0];
            for (std::size_t t = 1; t <= text.size(); ++t) next[t] = row[t] || next[t - 1];
        } else {
            for (std::size_t t = 1; t <= text.size(); ++t) next[t] = row[t - 1] && text[t - 1] == p;
        }
        row.swap(next);
    }
    return row[text.size()];
}

const CapabilityTable& builtin_table() {
    static const CapabilityTable table = [] {
        auto loaded = load_capability_table();
        check(loaded.has_value());
        return *loaded;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const CapabilityTable& table = builtin_table();

    const bool scheme = input.starts_with("mailto:") || input.starts_with("tel:") ||
                        input.starts_with("http://") || input.starts_with("https://");
    check(table.opener_allows(input) == scheme);

    const auto lf = input.find('\n');
    if (lf != std::string::npos) {
        const std::string pattern = input.substr(0, lf);
        const std::string text = input.substr(lf + 1);
        if (pattern.size() * text.size() <= 1'000'000) {
            const bool expected = matches(pattern, text);
            CapabilityTable allowing;
            allowing.opener_allow = {pattern};
            check(allowing.opener_allows(text) == expected);
            // A deny pattern wins over every allow pattern.
            CapabilityTable denying;
            denying.opener_allow = {"*"};
            denying.opener_deny = {pattern};
            check(denying.opener_allows(text) == !expected);
        }
    }

    // The input as a command name called from a page: a remote page gets nothing, and an
    // admitted built-in command is one the table grants.
    for (const char* label : {"main", "idp-oauth", "nobody"}) {
        check(table.resolve(input, label, label, false).empty());
        const Admission remote = admit(table, input, label, label, false);
        check(remote.kind == Admission::Kind::Refused && remote.error == "Command " + input + " not allowed by ACL");
        const Admission local = admit(table, input, label, label, true);
        if (!input.starts_with("plugin:")) {
            check(local.kind == Admission::Kind::Application);
        } else if (local.kind == Admission::Kind::Builtin) {
            check(table.allowed.contains(input) && std::string_view(label) != "nobody");
            check("plugin:" + local.plugin + (input.find('|') == std::string::npos ? "" : "|" + local.command) == input);
        } else {
            check(local.kind == Admission::Kind::Refused);
        }
    }
    return 0;
}
