#pragma once
// The service commands' rows, over a given service configuration (tests shorten its time-outs
// and point it at a loopback server).
#include <memory>
#include <vector>

#include "app/commands.h"
#include "cloud/service.h"

namespace tarvelle::cloud {

std::vector<app::CommandSpec> cloud_commands(std::shared_ptr<const ServiceConfig> config);

// The version in the application configuration.
const std::string& configured_version();

}  // namespace tarvelle::cloud
