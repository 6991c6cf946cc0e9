#include "FanCore/WhatIf/Fit.h"

#include "FanCore/Telemetry/ThermalPressure.h"
#include "FanCore/Text/Number.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace WhatIf {

namespace {

double measuredCpu(const Second& s) {
    return s.cpuTemp.value_or(s.temp);
}

HeatModel::Inputs inputsAt(const LogSeries& series, size_t k) {
    const Second &before = series.seconds[k - 1], &s = series.seconds[k];
    return between(before, s, before.fans, s.fans);
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    const auto at = values.begin() + std::ptrdiff_t(share * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// The model is affine in five of its numbers (the room and the four heats)
// once the other eight are fixed: the temperatures then follow from linear
// least squares exactly. The fit searches only the eight (variable
// projection), which leaves it no room/heat trade-off to get lost in.
constexpr int linearCount = 5;
constexpr int shapeCount = HeatModel::count - linearCount;
using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;

// The belief about the room: its temperature and its weight per residual,
// so that 5 °C away from it costs as much as 0.2 °C more error everywhere.
constexpr double roomGuess = 25;
constexpr double roomBelief = 0.2 * 0.2 / (5 * 5);

// The eight shape numbers live as logarithms within bounds wide enough for
// any Mac, so every step keeps them positive and finite.
struct Bound {
    double low, high;
};
constexpr Bound shapeBounds[shapeCount] = {
    {0.01, 100}, // cpuRise, s
    {0.01, 100}, // gpuRise, s
    {0.05, 100}, // dieLag, s
    {1e-5, 10},  // airStill, 1/s
    {1e-5, 10},  // airFans, 1/s
    {1e-5, 10},  // caseIn, 1/s
    {1e-5, 10},  // caseOut, 1/s
    {0.5, 1000}, // caseSize
};

HeatModel withShape(const Vector& z) {
    HeatModel m;
    for (int i = 0; i < shapeCount; ++i) {
        const Bound b = shapeBounds[i];
        m[linearCount + i] = std::exp(std::clamp(z[size_t(i)], std::log(b.low), std::log(b.high)));
    }
    for (int i = 0; i < linearCount; ++i)
        m[i] = 0;
    return m;
}

// Solves a x = b for a symmetric positive definite a by Cholesky; false
// when a is not positive definite.
bool solve(Matrix a, const Vector& b, Vector& x) {
    const size_t n = b.size();
    x.assign(n, 0);
    for (size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (size_t k = 0; k < j; ++k)
            d -= a[j][k] * a[j][k];
        if (!(d > 0)) return false;
        a[j][j] = std::sqrt(d);
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i][j];
            for (size_t k = 0; k < j; ++k)
                s -= a[i][k] * a[j][k];
            a[i][j] = s / a[j][j];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double s = b[i];
        for (size_t k = 0; k < i; ++k)
            s -= a[i][k] * x[k];
        x[i] = s / a[i][i];
    }
    for (size_t i = n; i-- > 0;) {
        double s = x[i];
        for (size_t k = i + 1; k < n; ++k)
            s -= a[k][i] * x[k];
        x[i] = s / a[i][i];
    }
    return true;
}

// aᵀa and aᵀb of the columns `a` and the vector `b`.
void normalEquations(const std::vector<Vector>& a, const Vector& b, Matrix& ata, Vector& atb) {
    const size_t n = a.size();
    ata.assign(n, Vector(n, 0));
    atb.assign(n, 0);
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = 0; k <= j; ++k) {
            double s = 0;
            for (size_t i = 0; i < b.size(); ++i)
                s += a[j][i] * a[k][i];
            ata[j][k] = ata[k][j] = s;
        }
        double s = 0;
        for (size_t i = 0; i < b.size(); ++i)
            s += a[j][i] * b[i];
        atb[j] = s;
    }
}

// The differences between simulated and logged temperatures, in a fixed
// order; a simulation that leaves the finite numbers gets a huge cost.
class Residuals {
  public:
    /// `drift` (one value a second, or empty) is added to the model's
    /// temperatures.
    Residuals(const LogSeries& series, const Vector& drift) : series_(series) {
        // What each simulation reads, laid out once: the fit runs hundreds.
        for (size_t p = 0; p < series.pieces(); ++p) {
            for (size_t k = series.pieceStarts[p] + 1; k < series.pieceEnd(p); ++k) {
                const Second& s = series.seconds[k];
                const double offset = drift.empty() ? 0 : drift[k];
                inputs_.push_back(inputsAt(series, k));
                cpu_.push_back(measuredCpu(s) - offset);
                gpu_.push_back(s.gpuTemp ? *s.gpuTemp - offset : NAN);
                size_ += s.gpuTemp ? 2 : 1;
            }
        }
    }

    /// Fills `out` with size_ values.
    void operator()(const HeatModel& model, Vector& out) const {
        out.resize(size_);
        const Stepper stepper(model);
        size_t n = 0, at = 0;
        for (size_t p = 0; p < series_.pieces(); ++p) {
            const size_t first = series_.pieceStarts[p], end = series_.pieceEnd(p);
            const Second& s0 = series_.seconds[first];
            const double gpu0 = s0.gpuTemp.value_or(0);
            auto state = model.start(measuredCpu(s0), s0.gpuTemp ? &gpu0 : nullptr,
                                     {s0.busy, s0.gpu, s0.fans});
            for (size_t k = first + 1; k < end; ++k, ++at) {
                stepper.step(state, inputs_[at]);
                out[n++] = state.cpu - cpu_[at];
                if (!std::isnan(gpu_[at])) out[n++] = state.gpu - gpu_[at];
            }
        }
    }

  private:
    const LogSeries& series_;
    std::vector<HeatModel::Inputs> inputs_;
    // The logged temperatures less the drift; a GPU without a reading is NaN.
    Vector cpu_, gpu_;
    size_t size_ = 0;
};

// The residuals of the best linear numbers for a shape; answers their sum
// of squares and leaves the whole model in `model`.
class Projection {
  public:
    Projection(const LogSeries& series, const Vector& drift) : residuals_(series, drift) {}

    double operator()(const Vector& z, Vector& r, HeatModel& model) {
        model = withShape(z);
        residuals_(model, base_);
        columns_.resize(linearCount);
        for (int j = 0; j < linearCount; ++j) {
            HeatModel unit = model;
            unit[j] = 1;
            residuals_(unit, columns_[size_t(j)]);
            for (size_t i = 0; i < base_.size(); ++i)
                columns_[size_t(j)][i] -= base_[i];
        }
        Matrix ata;
        Vector atb;
        normalEquations(columns_, base_, ata, atb);
        // A touch of ridge keeps a heat the log never exercised (no GPU
        // work at all) at zero instead of undefined.
        for (int j = 0; j < linearCount; ++j) {
            ata[size_t(j)][size_t(j)] += 1e-9 * (1 + ata[size_t(j)][size_t(j)]);
            atb[size_t(j)] = -atb[size_t(j)];
        }
        // A log whose fans run fast only under load cannot tell a cool room
        // and a hot chip from a warm room and a cooler one: a weak belief
        // that a room is near roomGuess decides what the log leaves open.
        const double weight = roomBelief * double(base_.size());
        ata[0][0] += weight;
        atb[0] += weight * roomGuess;
        Vector linear;
        if (!solve(ata, atb, linear)) return std::numeric_limits<double>::max();
        r = base_;
        for (int j = 0; j < linearCount; ++j) {
            model[j] = linear[size_t(j)];
            for (size_t i = 0; i < r.size(); ++i)
                r[i] += linear[size_t(j)] * columns_[size_t(j)][i];
        }
        double cost = 0;
        for (double v : r)
            cost += v * v;
        return std::isfinite(cost) ? cost : std::numeric_limits<double>::max();
    }

  private:
    Residuals residuals_;
    Vector base_;
    std::vector<Vector> columns_;
};

// Levenberg-Marquardt over the shape from `z`; answers the cost reached.
double descend(Projection& projection, Vector& z, HeatModel& best) {
    Vector r, tried_r;
    HeatModel model;
    double cost = projection(z, r, best);
    double damping = 1e-2;
    std::vector<Vector> jacobian(shapeCount);
    for (int iteration = 0; iteration < 100 && damping < 1e10; ++iteration) {
        // The Jacobian by forward differences, a ten-thousandth of each
        // logarithm, each with its own best linear numbers.
        constexpr double h = 1e-4;
        for (int j = 0; j < shapeCount; ++j) {
            Vector moved = z;
            moved[size_t(j)] += h;
            projection(moved, jacobian[size_t(j)], model);
            for (size_t i = 0; i < r.size(); ++i)
                jacobian[size_t(j)][i] = (jacobian[size_t(j)][i] - r[i]) / h;
        }
        Matrix a;
        Vector g;
        normalEquations(jacobian, r, a, g);
        for (double& v : g)
            v = -v;
        bool improved = false;
        while (!improved && damping < 1e10) {
            // Marquardt's scaling: the damping grows each number's own diagonal.
            Matrix damped = a;
            for (size_t j = 0; j < damped.size(); ++j)
                damped[j][j] += damping * std::max(a[j][j], 1e-12);
            Vector step;
            if (!solve(damped, g, step)) {
                damping *= 4;
                continue;
            }
            Vector tried = z;
            for (size_t j = 0; j < tried.size(); ++j)
                tried[j] += step[j];
            const double triedCost = projection(tried, tried_r, model);
            if (triedCost < cost) {
                const double gain = (cost - triedCost) / cost;
                z = tried;
                cost = triedCost;
                r.swap(tried_r);
                best = model;
                damping = std::max(damping / 3, 1e-9);
                improved = true;
                if (gain < 1e-6) return cost;
            } else {
                damping *= 4;
            }
        }
    }
    return cost;
}

Vector shapeOf(const HeatModel& m) {
    Vector z(shapeCount);
    for (int i = 0; i < shapeCount; ++i)
        z[size_t(i)] = std::log(m[linearCount + i]);
    return z;
}

// A Mac's dies follow within seconds, its sink within a minute or so, its
// case within minutes: the fit starts from a few such shapes and keeps the
// best end.
HeatModel fitModel(const LogSeries& series, const Vector& drift, std::vector<Vector> starts) {
    Projection projection(series, drift);
    HeatModel best;
    double bestCost = std::numeric_limits<double>::max();
    for (Vector& z : starts) {
        HeatModel model;
        const double cost = descend(projection, z, model);
        if (cost < bestCost) {
            bestCost = cost;
            best = model;
        }
    }
    return best;
}

std::vector<Vector> firstShapes() {
    std::vector<Vector> starts;
    for (const double caseLag : {150.0, 900.0}) {
        for (const double caseIn : {0.01, 0.05}) {
            const double caseOut = caseIn, size = caseLag * (caseIn + caseOut);
            starts.push_back({std::log(3.0), std::log(3.0), std::log(1.5), std::log(0.01),
                              std::log(0.06), std::log(caseIn), std::log(caseOut), std::log(size)});
        }
    }
    return starts;
}

// The room's slow drift, as a real room has over a day: the part of the
// model's error that changes only over a window of many minutes, its mean
// over `window` seconds around each second of a piece.
Vector roomDrift(const HeatModel& model, const LogSeries& series) {
    constexpr size_t window = 1200;
    std::vector<double> cpu, gpu;
    simulate(model, series, cpu, gpu);
    Vector error(series.seconds.size()), drift(series.seconds.size());
    for (size_t k = 0; k < error.size(); ++k) {
        const Second& s = series.seconds[k];
        error[k] = s.gpuTemp ? (measuredCpu(s) - cpu[k] + *s.gpuTemp - gpu[k]) / 2
                             : measuredCpu(s) - cpu[k];
    }
    for (size_t p = 0; p < series.pieces(); ++p) {
        const size_t first = series.pieceStarts[p], end = series.pieceEnd(p);
        // Running sums: each mean costs the same whatever the window.
        Vector sums(end - first + 1, 0);
        for (size_t k = first; k < end; ++k)
            sums[k - first + 1] = sums[k - first] + error[k];
        for (size_t k = first; k < end; ++k) {
            const size_t from = k >= first + window / 2 ? k - window / 2 : first;
            const size_t to = std::min(end, k + window / 2 + 1);
            drift[k] = (sums[to - first] - sums[from - first]) / double(to - from);
        }
    }
    return drift;
}

// A long log is fitted on windows spread evenly over it, each starting
// afresh like a piece: two hours of twenty-minute windows, spread over a
// day, show the same Mac under its day's loads at a twelfth of the cost.
LogSeries sampled(const LogSeries& series, size_t budget) {
    constexpr size_t window = 1200;
    const size_t n = series.seconds.size();
    if (n <= budget) return series;
    LogSeries sample;
    const size_t windows = budget / window;
    size_t piece = 0;
    for (size_t w = 0; w < windows; ++w) {
        const size_t first = w * (n - window) / (windows - 1);
        for (size_t k = first; k < first + window; ++k) {
            while (piece + 1 < series.pieces() && series.pieceStarts[piece + 1] <= k)
                ++piece;
            if (k == first || series.pieceStarts[piece] == k)
                sample.pieceStarts.push_back(sample.seconds.size());
            sample.seconds.push_back(series.seconds[k]);
        }
    }
    return sample;
}

double fanFollow(const LogSeries& series, size_t& steered) {
    double de = 0, ee = 0;
    steered = 0;
    for (size_t p = 0; p < series.pieces(); ++p) {
        for (size_t k = series.pieceStarts[p]; k + 1 < series.pieceEnd(p); ++k) {
            const Second& s = series.seconds[k];
            if (!s.target) continue;
            ++steered;
            const double e = *s.target - s.fans;
            de += (series.seconds[k + 1].fans - s.fans) * e;
            ee += e * e;
        }
    }
    return ee > 1e-9 ? std::clamp(de / ee, 0.02, 1.0) : 1.0;
}

// The temperatures at which the logged pressure went heavy and came back.
void heavyPressure(const LogSeries& series, Learnt& learnt) {
    std::vector<double> ups, downs, heavy;
    for (size_t p = 0; p < series.pieces(); ++p) {
        for (size_t k = series.pieceStarts[p]; k < series.pieceEnd(p); ++k) {
            const Second& s = series.seconds[k];
            if (!s.pressure) continue;
            const bool now = *s.pressure >= ThermalPressure::heavy;
            if (now) heavy.push_back(s.temp);
            if (k == series.pieceStarts[p] || !series.seconds[k - 1].pressure) continue;
            const bool before = *series.seconds[k - 1].pressure >= ThermalPressure::heavy;
            if (now && !before) ups.push_back(s.temp);
            if (!now && before) downs.push_back(s.temp);
        }
    }
    if (heavy.empty()) return;
    learnt.heavyFrom = ups.empty() ? *std::min_element(heavy.begin(), heavy.end()) : median(ups);
    learnt.heavyUntil = downs.empty() ? *learnt.heavyFrom : median(downs);
    learnt.heavyUntil = std::min(*learnt.heavyUntil, *learnt.heavyFrom);
}

} // namespace

void simulate(const HeatModel& model, const LogSeries& series, std::vector<double>& cpu,
              std::vector<double>& gpu) {
    cpu.assign(series.seconds.size(), 0);
    gpu.assign(series.seconds.size(), 0);
    const Stepper stepper(model);
    for (size_t p = 0; p < series.pieces(); ++p) {
        const size_t first = series.pieceStarts[p], end = series.pieceEnd(p);
        const Second& s0 = series.seconds[first];
        const double gpu0 = s0.gpuTemp.value_or(0);
        auto state =
            model.start(measuredCpu(s0), s0.gpuTemp ? &gpu0 : nullptr, {s0.busy, s0.gpu, s0.fans});
        cpu[first] = state.cpu;
        gpu[first] = state.gpu;
        for (size_t k = first + 1; k < end; ++k) {
            stepper.step(state, inputsAt(series, k));
            cpu[k] = state.cpu;
            gpu[k] = state.gpu;
        }
    }
}

std::variant<Learnt, std::string> learn(const LogSeries& series, const LearnLimits& limits) {
    const size_t count = series.seconds.size();
    if (count < limits.seconds) {
        return "too few seconds to learn from: " + std::to_string(count) +
               " usable seconds of log in the window, at least " + std::to_string(limits.seconds) +
               " needed";
    }
    double fansLow = 1, fansHigh = 0;
    std::vector<double> busy, gpu;
    for (const Second& s : series.seconds) {
        fansLow = std::min(fansLow, s.fans);
        fansHigh = std::max(fansHigh, s.fans);
        busy.push_back(s.busy);
        gpu.push_back(s.gpu);
    }
    const std::string within = text::format("%.0f", limits.fansMoved * 100);
    if (fansHigh - fansLow < limits.fansMoved) {
        return "the fans never moved in the window (their speed stayed within " + within +
               " % of its range): the model cannot learn what they do";
    }
    const auto spread = [](const std::vector<double>& v) {
        return percentile(v, 0.95) - percentile(v, 0.05);
    };
    if (spread(busy) < limits.loadChanged && spread(gpu) < limits.loadChanged) {
        return "the load never changed in the window (CPU and GPU busy each stayed within " +
               text::format("%.0f", limits.loadChanged * 100) +
               " points): the model cannot learn what it does";
    }
    Learnt learnt;
    size_t steered = 0;
    learnt.fanFollow = fanFollow(series, steered);
    if (steered < limits.steered) {
        return "the service steered the fans for only " + std::to_string(steered) +
               " s in the window, at least " + std::to_string(limits.steered) +
               " needed: how they follow a target cannot be learnt";
    }
    // First the model alone, then again beside the room's drift that its
    // error shows, from where the first fit ended.
    // The shapes to start from are tried on forty minutes of it.
    const LogSeries sample = sampled(series, 2 * 3600);
    const Vector still;
    const HeatModel tried = fitModel(sampled(series, 2400), still, firstShapes());
    const HeatModel first = fitModel(sample, still, {shapeOf(tried)});
    const Vector drift = roomDrift(first, sample);
    learnt.model = fitModel(sample, drift, {shapeOf(first)});
    learnt.drift = roomDrift(learnt.model, series);
    heavyPressure(series, learnt);

    std::vector<double> cpu, gpuTemps;
    simulate(learnt.model, series, cpu, gpuTemps);
    double sum = 0;
    size_t n = 0;
    learnt.hottestLogged = -std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < count; ++k) {
        const Second& s = series.seconds[k];
        learnt.hottestLogged = std::max(learnt.hottestLogged, s.temp);
        const double d =
            (s.gpuTemp ? std::max(cpu[k], gpuTemps[k]) : cpu[k]) + learnt.drift[k] - s.temp;
        sum += d * d;
        ++n;
        learnt.errorWorst = std::max(learnt.errorWorst, std::fabs(d));
    }
    learnt.errorRMS = std::sqrt(sum / double(n));
    return learnt;
}

} // namespace WhatIf
