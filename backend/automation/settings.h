// All of the engine's settings in one include: the configuration file
// (ConfigManager), the engine-wide environment settings and system-key
// normalisation, the court host settings and the adaptive timeouts.
#pragma once

#include "backend/automation/adaptive_timeouts.h"
#include "backend/automation/config_manager.h"
#include "backend/automation/court_hosts.h"
#include "backend/automation/env_settings.h"
