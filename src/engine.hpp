// The point-kernel engine: layers, sources, transmission, build-up models, flux and dose. Each
// concern has its own header; this one gathers them for the frame and the tests.
#pragma once

#include "attenuation.hpp"
#include "buildup.hpp"
#include "calc_error.hpp"
#include "composition.hpp"
#include "data.hpp"
#include "dose.hpp"
#include "kernel_formulas.hpp"
#include "layers.hpp"
#include "nuclide_data.hpp"
#include "photon_buildup.hpp"
#include "secondary_gamma.hpp"
