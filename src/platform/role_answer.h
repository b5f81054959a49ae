// The answer of an accessibility question about the focused element.
#pragma once

namespace orvane::platform {

// What an application says when asked whether its focused element has a role.
enum class RoleAnswer {
    Has,
    HasNot,
    // Nothing can tell: no accessibility bus, or the application is not on it.
    Unknown,
    // The application is on the bus but gave no answer in time (a busy or
    // stopped application): its focused element may well have the role.
    Unanswered,
};

}  // namespace orvane::platform
