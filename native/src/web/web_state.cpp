#include "web/web_state.h"

namespace tarvelle::web {

WebState& web_state(shell::Shell& shell) {
    if (auto state = shell.try_state<WebState>()) return *state;
    shell.manage(std::make_shared<WebState>());
    return *shell.try_state<WebState>();
}

}  // namespace tarvelle::web
