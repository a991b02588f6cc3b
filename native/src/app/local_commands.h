#pragma once
#include <string>
#include <string_view>

namespace tarvelle::app {

// The web application address with every trailing "/" replaced by exactly one.
std::string api_base_from(std::string_view web_app_url);

}  // namespace tarvelle::app
