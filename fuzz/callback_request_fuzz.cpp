// Arbitrary bytes as the one request the sign-in's loopback listener reads: judging them must not
// crash, and the page written must agree with the result.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "idp/callback_request.h"

using namespace tarvelle::idp;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first line's last word doubles as the expected state, so matching states come up.
    const auto lf = bytes.find('\n');
    const std::string_view line = bytes.substr(0, lf);
    const auto space = line.rfind(' ');
    const std::string_view state = space == std::string_view::npos ? line : line.substr(space + 1);

    for (const std::string_view expected : {state, std::string_view("s")}) {
        const CallbackVerdict verdict = judge_callback_request(bytes, expected);
        if (!verdict.answered) {
            check(!verdict.result.has_value() && !verdict.success_page);
            continue;
        }
        check(verdict.success_page == verdict.result.has_value());
        if (verdict.result.has_value()) check(!verdict.result->empty());
        else check(verdict.result.error() == "回调缺少 code" ||
                   verdict.result.error() == "state 校验失败");
    }
    return 0;
}
