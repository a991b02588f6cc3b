// Arbitrary text as the identity-provider token file: reading must not crash, and whatever reads
// as a record is written back in the fixed layout and reads as the same record again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "idp/token_format.h"

using namespace tarvelle::idp;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = parse_token_file(text);
    if (!record) return 0;
    const auto written = token_file_text(*record);
    check(written.has_value());
    const auto again = parse_token_file(*written);
    check(again.has_value() && *again == *record);
    check(token_file_text(*again).has_value() && *token_file_text(*again) == *written);
    return 0;
}
