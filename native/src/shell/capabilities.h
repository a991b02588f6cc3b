#pragma once
// The capability table that governs the shell's built-in commands ("plugin:NAME|CMD"), and the
// admission of every command call from page script.
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace tarvelle::shell {

struct Grant {
    bool local_pages = true;                   // the page kind the grant is for
    std::vector<std::string> windows;          // window label patterns (exact labels)
    std::vector<std::string> webviews;         // web-view label patterns
};

class CapabilityTable {
public:
    // Full command name -> grant entries.
    std::map<std::string, std::vector<Grant>> allowed;
    std::map<std::string, std::vector<Grant>> denied;
    // The link opener's URL scope: glob patterns such as "https://*".
    std::vector<std::string> opener_allow;
    std::vector<std::string> opener_deny;

    std::vector<Grant> resolve(const std::string& command, const std::string& window_label,
                               const std::string& webview_label, bool local_page) const;
    // Whether the link opener may open this URL.
    bool opener_allows(const std::string& url) const;
};

// Resolves the capability file and the shell's permission sets (both compiled in) into the table.
Result<CapabilityTable> load_capability_table();

struct Admission {
    enum class Kind {
        Application,  // hand to the application's dispatcher
        Builtin,      // hand to the plugin `plugin`, command `command`
        Refused,      // answer the error `error`
    } kind = Kind::Refused;
    std::string plugin;
    std::string command;
    std::string error;
};

// Admission of one call whose call key has already been checked. `local_page` is true when the
// calling page belongs to the shell's own local asset origin.
Admission admit(const CapabilityTable& table, const std::string& name, const std::string& window_label,
                const std::string& webview_label, bool local_page);

}  // namespace tarvelle::shell
