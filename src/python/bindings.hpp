// The Python classes and module functions, as the module definition registers them.
#pragma once

#include "frame.hpp"

namespace corvane::py {

// Type objects, created once at import; used for instance checks across bindings.
extern PyTypeObject* BuildupResultType;
extern PyTypeObject* InterpolationResultType;

PyTypeObject* make_buildup_result_type();
PyTypeObject* make_interpolation_result_type();

}  // namespace corvane::py
