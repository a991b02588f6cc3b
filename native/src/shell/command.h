#pragma once
// One command call from page script as the shell hands it to the application's handler.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace tarvelle::shell {

class Shell;

// Who sent the call. Admission has already been decided when a handler sees it.
struct Caller {
    std::string window_label;
    std::string webview_label;
    std::string url;
};

// A handle on the call record; copies share it. The first answer counts, later ones are dropped.
// When the last copy goes away unanswered the call is rejected, so a page never waits forever.
class CommandCall {
public:
    // Receives the answer as JSON text, or the rejection's error text (plain, not JSON-encoded).
    using AnswerFn = std::function<void(Result<std::string>)>;

    CommandCall(std::string name, Json args, Caller caller, AnswerFn answer);

    const std::string& name() const { return state_->name; }
    const Json& args() const { return state_->args; }
    const Caller& caller() const { return state_->caller; }

    void answer(const Result<Json>& result) const;
    void resolve(const Json& value) const { answer(Result<Json>(value)); }
    // For records whose member order is fixed: `json_text` is sent as it is.
    void resolve_json_text(std::string json_text) const { deliver(std::move(json_text)); }
    void reject(std::string text) const { deliver(fail(std::move(text))); }
    bool answered() const { return state_->answered.load(); }

private:
    void deliver(Result<std::string> result) const;

    struct State {
        std::string name;
        Json args;
        Caller caller;
        AnswerFn answer;
        std::atomic<bool> answered{false};
        ~State();
    };
    std::shared_ptr<State> state_;
};

// The application's command handler: answers false (and does not answer the call) for a name it
// does not know; the shell then rejects the call with "Command NAME not found".
using CommandHandler = std::function<bool(Shell&, const CommandCall&)>;

// The setup step, called once on the UI thread before any command is served.
using SetupHook = std::function<Status(Shell&)>;

// ---- argument readers ---------------------------------------------------------------------
// Their errors are the shell's argument error:
//   "invalid args `KEY` for command `NAME`: REASON"
// with REASON "command NAME missing required key KEY" for a missing key, and a type mismatch
// (null included) described as "invalid type: KIND, expected WHAT".
std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& reason);
Result<std::string> arg_string(const CommandCall& call, const std::string& key);
Result<bool> arg_bool(const CommandCall& call, const std::string& key);
Result<std::int64_t> arg_i64(const CommandCall& call, const std::string& key);
// The raw value under the key (present, possibly null), for the caller to convert.
Result<Json> arg_value(const CommandCall& call, const std::string& key);
// A description of a JSON value's kind in the reader's words ("a string", "a floating-point number"...).
std::string describe_json(const Json& value);

}  // namespace tarvelle::shell
