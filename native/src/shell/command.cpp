/*
 * Carries one command call from page script to its handler and back, and reads typed arguments
 * from it. Copies of a CommandCall share one state, and its atomic flag lets only the first answer
 * through. If the state is destroyed unanswered, its destructor sends a failure naming the
 * command. The arg_ helpers all fail with the same "invalid args" message shape built by
 * argument_error.
 */
#include "shell/command.h"

#include <limits>

namespace tarvelle::shell {

CommandCall::CommandCall(std::string name, Json args, Caller caller, AnswerFn answer)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->args = std::move(args);
    state_->caller = std::move(caller);
    state_->answer = std::move(answer);
}

void CommandCall::answer(const Result<Json>& result) const {
    if (result) {
        // Compact output with no indentation, non-ASCII characters kept as they are, and invalid
        // UTF-8 replaced instead of throwing.
        deliver(result->dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
        deliver(fail(result.error()));
    }
}

void CommandCall::deliver(Result<std::string> result) const {
    bool expected = false;
    // Whichever caller sets the flag first delivers; later answers, including the destructor's,
    // are dropped. The flag is set even when no callback is held.
    if (!state_->answered.compare_exchange_strong(expected, true)) return;
    if (state_->answer) state_->answer(std::move(result));
}

CommandCall::State::~State() {
    bool expected = false;
    if (answered.compare_exchange_strong(expected, true) && answer) {
        try {
            // A destructor must not throw, so an exception from the callback is swallowed here.
            answer(fail("command `" + name + "` ended without an answer"));
        } catch (...) {
        }
    }
}

std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating-point number `" + value.dump() + "`";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "a map";
        default: return "an unsupported value";
    }
}

namespace {

std::string mismatch(const Json& value, const char* expected) {
    return "invalid type: " + describe_json(value) + ", expected " + expected;
}

}  // namespace

Result<Json> arg_value(const CommandCall& call, const std::string& key) {
    const Json& args = call.args();
    if (!args.is_object() || !args.contains(key))
        return fail(argument_error(call.name(), key,
                                   "command " + call.name() + " missing required key " + key));
    return args.at(key);
}

Result<std::string> arg_string(const CommandCall& call, const std::string& key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    if (!value->is_string()) return fail(argument_error(call.name(), key, mismatch(*value, "a string")));
    return value->get<std::string>();
}

Result<bool> arg_bool(const CommandCall& call, const std::string& key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    if (!value->is_boolean()) return fail(argument_error(call.name(), key, mismatch(*value, "a boolean")));
    return value->get<bool>();
}

Result<std::int64_t> arg_i64(const CommandCall& call, const std::string& key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    // The library reports unsigned values as integers too, so they are left out here and
    // range-checked below. For example, 9223372036854775808 is one past the i64 maximum and fails.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return fail(argument_error(call.name(), key,
                                   "invalid value: integer `" + value->dump() + "`, expected i64"));
    }
    // Floats, strings and all other values fail with their description, such as "invalid type:
    // floating-point number `1.5`, expected i64".
    return fail(argument_error(call.name(), key, mismatch(*value, "i64")));
}

}  // namespace tarvelle::shell
