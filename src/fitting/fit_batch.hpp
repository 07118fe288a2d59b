// Many series on worker threads: declared in the public header
// <quorvex/fit_batch.hpp>, which the bindings include; the library's own files
// include it through this one, with the rows' writers it works with.
#pragma once

#include <quorvex/fit_batch.hpp>

#include "fitting/batch_rows.hpp"
