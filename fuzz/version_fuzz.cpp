// Arbitrary text as version texts: up to three lines, each a version. Parsing must not crash and
// never gives an empty list; the comparison is an order (reflexive, antisymmetric, transitive);
// and a version written back as its numbers joined by "." parses to the same numbers.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cloud/update.h"

using namespace tarvelle::cloud;
using tarvelle::fuzz::check;

namespace {

std::string written(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(numbers[i]);
    }
    return out;
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    for (int i = 0; i < 2; ++i) {
        const auto lf = rest.find('\n');
        if (lf == std::string_view::npos) break;
        texts.push_back(rest.substr(0, lf));
        rest.remove_prefix(lf + 1);
    }
    texts.push_back(rest);

    for (const auto text : texts) {
        const auto numbers = parse_version(text);
        check(!numbers.empty());
        const std::string canonical = written(numbers);
        check(parse_version(canonical) == numbers);
        check(compare_versions(text, canonical) == std::strong_ordering::equal);
        check(compare_versions(text, text) == std::strong_ordering::equal);
        // A leading "v" and a suffix after "-" or "+" change nothing.
        check(compare_versions("v" + canonical + "-x", text) == std::strong_ordering::equal);
    }
    for (const auto a : texts)
        for (const auto b : texts) check(compare_versions(a, b) == reversed(compare_versions(b, a)));
    if (texts.size() == 3) {
        const auto ab = compare_versions(texts[0], texts[1]);
        const auto bc = compare_versions(texts[1], texts[2]);
        const auto ac = compare_versions(texts[0], texts[2]);
        if (ab <= 0 && bc <= 0) check(ac <= 0);
        if (ab == 0 && bc == 0) check(ac == 0);
    }
    return 0;
}
