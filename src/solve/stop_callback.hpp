// A request to stop a solve from outside: asked between iterations, true
// ends the solve (and every later solve of the same fit, which the fit's
// poller latches: fitting/solver_settings.hpp). Empty: never asked.
#pragma once

#include <functional>

namespace quorvex {

using stop_callback = std::function<bool()>;

}  // namespace quorvex
