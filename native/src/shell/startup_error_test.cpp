#include "shell/startup_error.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarvelle::shell {
namespace {

TEST(StartupError, ReportKeepsLineFeeds) {
    std::vector<std::pair<std::string, std::string>> boxes;
    testing::internal::CaptureStderr();
    show_startup_error("无法打开本地配置库：\nline two", [&](const std::string& caption, const std::string& text) {
        boxes.emplace_back(caption, text);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvelle startup error: 无法打开本地配置库：\nline two\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{"岚序笔记启动失败", "无法打开本地配置库：\nline two"}));
}

}  // namespace
}  // namespace tarvelle::shell
