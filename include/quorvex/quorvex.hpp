#pragma once

#include <quorvex/errors.hpp>
#include <quorvex/estimators.hpp>
#include <quorvex/records.hpp>
#include <quorvex/simulate.hpp>
