// One photon line of a source: what extended sources emit and radionuclides decay into.
#pragma once

namespace corvane {

// One photon line: energy in eV and photons emitted per source particle (per decay).
struct PhotonLine {
    double energy_ev = 0.0;
    double intensity = 0.0;
};

}  // namespace corvane
