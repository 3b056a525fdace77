// Commands the application sends to the worker on the command queue: a pair of
// the command and its payload (a record, a text, a list or absent = null).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/automation/blocking_queue.h"

namespace kestrovan {

enum class AutomationCommand {
    LOGIN,
    CHECK_LOGIN,
    PROCESS_CASE,
    SHUTDOWN,
    SET_COOKIES,
};

constexpr std::string_view to_string(AutomationCommand command) {
    switch (command) {
        case AutomationCommand::LOGIN: return "LOGIN";
        case AutomationCommand::CHECK_LOGIN: return "CHECK_LOGIN";
        case AutomationCommand::PROCESS_CASE: return "PROCESS_CASE";
        case AutomationCommand::SHUTDOWN: return "SHUTDOWN";
        case AutomationCommand::SET_COOKIES: return "SET_COOKIES";
    }
    return "?";
}

using Command = std::pair<AutomationCommand, nlohmann::ordered_json>;
using CommandQueue = BlockingQueue<Command>;
using CommandQueuePtr = std::shared_ptr<CommandQueue>;

}  // namespace kestrovan
