#include "shell/command.h"

#include <gtest/gtest.h>

namespace tarvelle::shell {
namespace {

struct Captured {
    int count = 0;
    std::optional<Result<std::string>> last;
};

CommandCall make_call(const char* name, Json args, Captured& out) {
    return CommandCall(name, std::move(args), {}, [&out](Result<std::string> r) {
        ++out.count;
        out.last = std::move(r);
    });
}

TEST(CommandCall, FirstAnswerWinsAndUnansweredCallIsRejected) {
    Captured out;
    {
        auto call = make_call("x", Json::object(), out);
        call.resolve(1);
        call.reject("late");
    }
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.last->value(), "1");

    Captured dropped;
    { auto call = make_call("lost", Json::object(), dropped); }
    ASSERT_EQ(dropped.count, 1);
    EXPECT_FALSE(dropped.last->has_value());
    EXPECT_NE(dropped.last->error().find("lost"), std::string::npos);
}

TEST(ArgumentReaders, MissingAndMistypedKeys) {
    Captured out;
    auto missing = make_call("set_sync_enabled", Json::object(), out);
    EXPECT_EQ(arg_bool(missing, "enabled").error(),
              "invalid args `enabled` for command `set_sync_enabled`: command set_sync_enabled "
              "missing required key enabled");

    auto text = make_call("set_sync_enabled", Json{{"enabled", "true"}}, out);
    auto err = arg_bool(text, "enabled").error();
    EXPECT_TRUE(err.starts_with("invalid args `enabled` for command `set_sync_enabled`: ")) << err;

    auto big = make_call("save_device_tokens", Json::parse(R"({"expiresIn": 9223372036854775808})"), out);
    EXPECT_FALSE(arg_i64(big, "expiresIn").has_value());
    auto real = make_call("save_device_tokens", Json::parse(R"({"expiresIn": 3600.0})"), out);
    EXPECT_FALSE(arg_i64(real, "expiresIn").has_value());
    auto neg = make_call("save_device_tokens", Json::parse(R"({"expiresIn": -5})"), out);
    EXPECT_EQ(arg_i64(neg, "expiresIn").value(), -5);
    auto max = make_call("save_device_tokens", Json::parse(R"({"expiresIn": 9223372036854775807})"), out);
    EXPECT_EQ(arg_i64(max, "expiresIn").value(), INT64_MAX);
}

}  // namespace
}  // namespace tarvelle::shell
