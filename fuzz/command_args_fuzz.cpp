// Arbitrary text as the argument object of a command call from page script. The argument readers
// of the commands that take arguments (text, boolean, signed 64-bit integer and the workspace
// rectangle in its object and array forms) must not crash; they accept exactly the values of
// their type and give them unchanged; a refusal is the shell's argument error naming the key and
// the command; and reading answers nothing: the call is answered once, by its last holder.
#include <cstdint>
#include <limits>
#include <string>

#include "check.h"
#include "shell/command.h"
#include "web/rect_payload.h"

using namespace tarvelle;
using namespace tarvelle::shell;
using tarvelle::fuzz::check;

namespace {

enum class Kind { Text, Boolean, Integer, Rect };

struct Argument {
    const char* command;
    const char* key;
    Kind kind;
};

// Every argument of the 23 commands; the others take none.
constexpr Argument kArguments[] = {
    {"fetch_presence", "editorOpen", Kind::Boolean},
    {"set_sync_enabled", "enabled", Kind::Boolean},
    {"save_device_tokens", "deviceId", Kind::Text},
    {"save_device_tokens", "accessToken", Kind::Text},
    {"save_device_tokens", "refreshToken", Kind::Text},
    {"save_device_tokens", "expiresIn", Kind::Integer},
    {"show_notes_workspace", "rect", Kind::Rect},
};

bool is_signed_64(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

void check_refusal(const std::string& error, const Argument& arg, const Json& args) {
    const std::string head = "invalid args `" + std::string(arg.key) + "` for command `" + arg.command + "`: ";
    check(error.starts_with(head));
    const bool missing = !args.is_object() || !args.contains(arg.key);
    const std::string reason = "command " + std::string(arg.command) + " missing required key " + arg.key;
    check(missing == (error == head + reason));
}

void check_rect(const Json& value) {
    const auto rect = web::rect_payload_from_json(value);
    bool expected = false;
    if (value.is_object()) {
        expected = true;
        for (const char* key : {"x", "y", "width", "height"})
            expected = expected && value.contains(key) && value.at(key).is_number();
    } else if (value.is_array()) {
        expected = value.size() == 4;
        for (const auto& item : value) expected = expected && item.is_number();
    }
    check(rect.has_value() == expected);
    if (!rect) return;
    // Both forms name the same rectangle.
    const Json array = {rect->x, rect->y, rect->width, rect->height};
    const Json object = {{"x", rect->x}, {"y", rect->y}, {"width", rect->width}, {"height", rect->height}};
    for (const Json& form : {array, object}) {
        const auto again = web::rect_payload_from_json(form);
        check(again && again->x == rect->x && again->y == rect->y && again->width == rect->width &&
              again->height == rect->height);
    }
    // Placing is idempotent and keeps the view inside the window, at least 120 x 120.
    const auto placed = web::placed_rect(*rect);
    const auto twice = web::placed_rect(placed);
    check(placed.x >= 0 && placed.y >= 0 && placed.width >= 120 && placed.height >= 120);
    check(twice.x == placed.x && twice.y == placed.y && twice.width == placed.width &&
          twice.height == placed.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json args = Json::parse(reinterpret_cast<const char*>(data),
                                  reinterpret_cast<const char*>(data) + size, nullptr, false);
    if (args.is_discarded()) return 0;

    for (const Argument& arg : kArguments) {
        int answers = 0;
        std::string last;
        {
            const CommandCall call(arg.command, args, Caller{"main", "main", "tarvelle://localhost/"},
                                   [&](Result<std::string> answer) {
                                       ++answers;
                                       last = answer ? *answer : answer.error();
                                   });
            const bool present = args.is_object() && args.contains(arg.key);
            const Json* value = present ? &args.at(arg.key) : nullptr;
            switch (arg.kind) {
                case Kind::Text: {
                    const auto read = arg_string(call, arg.key);
                    check(read.has_value() == (value && value->is_string()));
                    if (read) check(*read == value->get<std::string>());
                    else check_refusal(read.error(), arg, args);
                    break;
                }
                case Kind::Boolean: {
                    const auto read = arg_bool(call, arg.key);
                    check(read.has_value() == (value && value->is_boolean()));
                    if (read) check(*read == value->get<bool>());
                    else check_refusal(read.error(), arg, args);
                    break;
                }
                case Kind::Integer: {
                    // A whole number written with a fraction or an exponent is not an integer.
                    const auto read = arg_i64(call, arg.key);
                    check(read.has_value() == (value && is_signed_64(*value)));
                    if (read) check(Json(*read) == *value);
                    else check_refusal(read.error(), arg, args);
                    break;
                }
                case Kind::Rect: {
                    const auto raw = arg_value(call, arg.key);
                    check(raw.has_value() == present);
                    if (raw) check_rect(*raw);
                    else check_refusal(raw.error(), arg, args);
                    break;
                }
            }
            check(!call.answered() && answers == 0);
        }
        // The last holder rejects a call nobody answered.
        check(answers == 1 && last == "command `" + std::string(arg.command) + "` ended without an answer");
    }

    // An answer is delivered once, as the JSON text of the value.
    int answers = 0;
    std::string text;
    const CommandCall call("get_local_user", Json::object(), Caller{},
                           [&](Result<std::string> answer) {
                               ++answers;
                               if (answer) text = *answer;
                           });
    call.resolve(args);
    call.reject("late");
    check(answers == 1 && call.answered() && Json::parse(text) == args);
    return 0;
}
