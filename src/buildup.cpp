// Analytic build-up factors of the optical thickness.
#include <cmath>

#include "engine.hpp"

namespace corvane {

double evaluate_buildup(const BuildupModel& model, double tau) {
    switch (model.kind) {
        case BuildupModel::Kind::None:
            return 1.0;
        case BuildupModel::Kind::Linear:
            return model.a * tau + 1.0;
        case BuildupModel::Kind::Polynomial: {
            double b = 1.0;
            double power = tau;
            for (const double c : model.coeffs) {
                b = b + power * c;
                power = power * tau;
            }
            return b;
        }
        case BuildupModel::Kind::Taylor: {
            const double e1 = std::exp(-model.alpha1 * tau);
            const double e2 = std::exp(-model.alpha2 * tau);
            return e2 * (1.0 - model.a) + e1 * model.a;
        }
        case BuildupModel::Kind::Constant:
            return model.a;
    }
    return 1.0;
}

}  // namespace corvane
