#include "core/convergence/analyzers/javascript.hpp"
