#pragma once

#include <quorvex/estimators.hpp>
#include <quorvex/records.hpp>
#include <quorvex/simulate.hpp>
