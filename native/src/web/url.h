#pragma once
// The pieces of a URL that the web-view rules look at, parsed with libcurl's URL parser.
#include <optional>
#include <string>

#include "common/result.h"

namespace tarvelle::web {

struct ParsedUrl {
    std::string text;                // as given
    std::optional<std::string> host; // absent for URLs without one (about:, data:, file:///...)
    std::string path;                // "/" when the URL names none
};

// Any scheme is accepted; the error is the parser's message.
Result<ParsedUrl> parse_url(const std::string& text);

// A URL that does not parse counts as one without a host.
ParsedUrl parse_url_lenient(const std::string& text);

// Exactly "/app" or beginning with "/app/".
bool is_workspace_path(const std::string& path);

}  // namespace tarvelle::web
