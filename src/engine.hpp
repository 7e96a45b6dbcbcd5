// The point-kernel engine: layers, sources, transmission, build-up models, flux and dose. Each
// concern has its own header; this one gathers them for the frame and the tests.
#pragma once

#include "kernel/attenuation.hpp"
#include "kernel/buildup.hpp"
#include "support/calc_error.hpp"
#include "materials/composition.hpp"
#include "data/data.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "materials/layers.hpp"
#include "data/nuclide_data.hpp"
#include "kernel/photon_buildup.hpp"
#include "neutron/secondary_gamma.hpp"
