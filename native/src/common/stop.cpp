#include "common/stop.h"

namespace tarvelle {

namespace {

// Never destroyed: work that outlives the exit's wait may still look at it.
std::stop_source& process_stop_source() {
    static auto* source = new std::stop_source;
    return *source;
}

}  // namespace

std::stop_token process_stop_token() { return process_stop_source().get_token(); }

void request_process_stop() { process_stop_source().request_stop(); }

}  // namespace tarvelle
