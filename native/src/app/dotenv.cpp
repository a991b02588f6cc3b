#include "app/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/utf8.h"

namespace tarvelle::app {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

class Parser {
public:
    explicit Parser(std::string text) : s_(std::move(text)) {}

    std::vector<EnvEntry> entries() {
        std::vector<EnvEntry> out;
        while (at_statement()) {
            auto entry = statement();
            if (!entry) break;
            out.push_back(std::move(*entry));
        }
        return out;
    }

private:
    // Skips blank lines and comment lines; true when a statement starts here.
    bool at_statement() {
        for (;;) {
            skip_blanks();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '\n') {
                ++i_;
            } else if (s_[i_] == '#') {
                skip_line();
            } else {
                return true;
            }
        }
    }

    std::optional<EnvEntry> statement() {
        if (s_.compare(i_, 6, "export") == 0 && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
            i_ += 6;
            skip_blanks();
        }
        EnvEntry entry;
        if (i_ >= s_.size() || !is_key_start(s_[i_])) return std::nullopt;
        while (i_ < s_.size() && is_key_char(s_[i_])) entry.key.push_back(s_[i_++]);
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '=') return std::nullopt;
        ++i_;
        skip_blanks();
        std::optional<std::string> value;
        if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) {
            value = s_[i_] == '\'' ? single_quoted() : double_quoted();
            if (!value || !end_of_line_after_value()) return std::nullopt;
        } else {
            value = unquoted();
        }
        entry.value = std::move(*value);
        return entry;
    }

    std::optional<std::string> single_quoted() {
        const auto close = s_.find('\'', i_ + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string value = s_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
        return value;
    }

    std::optional<std::string> double_quoted() {
        std::string value;
        for (++i_; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return value;
            }
            if (c == '\\' && i_ + 1 < s_.size()) {
                const char e = s_[++i_];
                switch (e) {
                    case 'n': value.push_back('\n'); break;
                    case 'r': value.push_back('\r'); break;
                    case 't': value.push_back('\t'); break;
                    case '"': case '\\': case '$': case '\'': value.push_back(e); break;
                    default: value.push_back('\\'); value.push_back(e); break;
                }
                continue;
            }
            value.push_back(c);
        }
        return std::nullopt;  // no closing quote
    }

    // After a quoted value only blanks and a comment may follow on its line.
    bool end_of_line_after_value() {
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == '#') {
            skip_line();  // the comment's line end included
            return true;
        }
        if (i_ >= s_.size()) return true;
        if (s_[i_] != '\n') return false;
        ++i_;
        return true;
    }

    // The rest of the line, up to a "#" that follows a blank, trimmed.
    std::string unquoted() {
        const auto end = std::min(s_.find('\n', i_), s_.size());
        std::string value = s_.substr(i_, end - i_);
        i_ = end < s_.size() ? end + 1 : end;
        for (size_t k = 1; k < value.size(); ++k)
            if (value[k] == '#' && is_blank(value[k - 1])) {
                value.resize(k);
                break;
            }
        while (!value.empty() && (is_blank(value.back()) || value.back() == '\r')) value.pop_back();
        return value;
    }

    void skip_blanks() {
        while (i_ < s_.size() && (is_blank(s_[i_]) || s_[i_] == '\r')) ++i_;
    }
    void skip_line() {
        const auto end = s_.find('\n', i_);
        i_ = end == std::string::npos ? s_.size() : end + 1;
    }

    std::string s_;
    size_t i_ = 0;
};

}  // namespace

std::vector<EnvEntry> parse_dotenv(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string normalised;
    normalised.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k)
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) normalised.push_back(text[k]);
    return Parser(std::move(normalised)).entries();
}

Environment process_environment() {
    return {
        [](const std::string& key) -> std::optional<std::string> {
            const char* value = std::getenv(key.c_str());
            if (!value) return std::nullopt;
            return std::string(value);
        },
        [](const std::string& key, const std::string& value) { ::setenv(key.c_str(), value.c_str(), 1); },
    };
}

void load_env_file(const fs::path& file, const Environment& env) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return;
    for (const auto& [key, value] : parse_dotenv(text.str())) {
        // The environment cannot hold a NUL; such a variable is skipped.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
        const auto current = env.get(key);
        if (current && is_valid_utf8(*current)) continue;
        env.set(key, value);
    }
}

void load_environment_files(const fs::path& cwd, const Environment& env) {
    std::error_code ec;
    for (fs::path dir = cwd;; dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / ".env", ec)) {
            load_env_file(dir / ".env", env);
            break;
        }
        if (dir == dir.parent_path() || dir.empty()) break;
    }
    load_env_file(cwd / ".env", env);
    load_env_file(cwd / ".." / ".env", env);
}

}  // namespace tarvelle::app
