// The point-kernel engine: layers, sources, transmission, build-up models, flux and dose. Each
// concern has its own header; this one gathers them for the frame and the tests.
#pragma once

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "kernel/attenuation.hpp"
#include "kernel/buildup.hpp"
#include "kernel/dose.hpp"
#include "kernel/kernel_formulas.hpp"
#include "kernel/photon_buildup.hpp"
#include "materials/composition.hpp"
#include "materials/layers.hpp"
#include "neutron/secondary_gamma.hpp"
#include "support/calc_error.hpp"
