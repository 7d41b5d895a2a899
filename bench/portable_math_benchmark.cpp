// The fields shader's own log2 and atan2 per call against glibc's, over
// arguments like those the shader gives them: log2 of |z|^2 just above the
// bailout radius squared and of its logarithm, atan2 of escaping iterates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "portable_math.h"

namespace {

constexpr size_t kArguments = 4096;

std::vector<double> logArguments() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> modulusSquared(65536.0, 4.3e9);
  std::vector<double> arguments(kArguments);
  for (double &x : arguments)
    x = modulusSquared(random);
  return arguments;
}

std::vector<std::pair<double, double>> atanArguments() {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<double> part(-300.0, 300.0);
  std::vector<std::pair<double, double>> arguments(kArguments);
  for (auto &[y, x] : arguments) {
    y = part(random);
    x = part(random);
  }
  return arguments;
}

template <double (*Log2)(double)> void BM_Log2(benchmark::State &state) {
  const std::vector<double> arguments = logArguments();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Log2(arguments[i]));
    i = (i + 1) % kArguments;
  }
}

template <double (*Atan2)(double, double)> void BM_Atan2(benchmark::State &state) {
  const std::vector<std::pair<double, double>> arguments = atanArguments();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Atan2(arguments[i].first, arguments[i].second));
    i = (i + 1) % kArguments;
  }
}

double glibcLog2(double x) { return std::log2(x); }
double glibcAtan2(double y, double x) { return std::atan2(y, x); }

BENCHMARK(BM_Log2<qzfractal::portableLog2>)->Name("BM_Log2/portable");
BENCHMARK(BM_Log2<glibcLog2>)->Name("BM_Log2/glibc");
BENCHMARK(BM_Atan2<qzfractal::portableAtan2>)->Name("BM_Atan2/portable");
BENCHMARK(BM_Atan2<glibcAtan2>)->Name("BM_Atan2/glibc");

} // namespace
