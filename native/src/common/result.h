#pragma once
// Every operation answers a value or an error text.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvelle {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace tarvelle
