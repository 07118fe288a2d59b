// Stuck runs: declared in the public header <quorvex/stuck_runs.hpp>, which the bindings include;
// the library's own files include it through this one.
#pragma once

#include <quorvex/stuck_runs.hpp>
