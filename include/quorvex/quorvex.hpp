#pragma once

#include <quorvex/errors.hpp>
#include <quorvex/estimators.hpp>
#include <quorvex/fitting.hpp>
#include <quorvex/forecast.hpp>
#include <quorvex/records.hpp>
#include <quorvex/simulate.hpp>
