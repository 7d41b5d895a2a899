#include "adaptive_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "sample_position.h"

namespace qzrender {
namespace {

class Contrast {
public:
  Contrast(const std::array<float, 4> &thresholds, int channels) : thresholds_(thresholds), channels_(channels) {}
  bool differ(const float *a, const float *b) const {
    for (int c = 0; c < channels_; ++c)
      if (std::fabs(a[c] - b[c]) > thresholds_[c])
        return true;
    return false;
  }

private:
  std::array<float, 4> thresholds_;
  int channels_;
};

// One thread's sampler, with its evaluator and buffers.
class AdaptiveSampler {
public:
  AdaptiveSampler(const qzhost::Network &network, const RenderSettings &settings, Image &image,
                  PixelSampleRecords *records)
      : evaluator_(network), settings_(settings), image_(image), records_(records), channels_(image.channels),
        contrast_(settings.contrast, image.channels), levels_(samplingLevels(settings.samples, settings.maxSamples)) {
    // Level-0 sample columns: the region's, and one on each side of it
    // where the frame goes on.
    const int n = settings.samples;
    firstColumn_ = std::max(0, settings.region.x0 * n - 1);
    const int endColumn = std::min(settings.width * n, (settings.region.x1 + 1) * n + 1);
    for (int column = firstColumn_; column < endColumn; ++column)
      columnU_.push_back(sampleU(column / n, column % n, n, settings.width));
    current_.resize(columnU_.size() * channels_);
    above_.resize(columnU_.size() * channels_);
    sums_.resize(static_cast<size_t>(image.width) * channels_);
    // Each level's samples are kept on the grid of the last level it nests
    // in, where every later level of the run finds them.
    chainEnd_.assign(levels_.size(), 0);
    for (size_t level = levels_.size(); level-- > 0;)
      chainEnd_[level] = level + 1 < levels_.size() && nests(levels_[level], levels_[level + 1]) ? chainEnd_[level + 1]
                                                                                                 : levels_[level];
    const int largest = *std::max_element(chainEnd_.begin(), chainEnd_.end());
    gridU_.resize(levels_.back());
    kept_.resize(static_cast<size_t>(largest) * largest * channels_);
    shaded_.resize(static_cast<size_t>(largest) * largest);
    if (records_) {
      // The source's result for the sample shaded last: level 0's for the
      // sample columns of a row, a refinement's in the table's first place.
      sourceResults_.instance = records_->instance;
      const size_t places = columnU_.size();
      sourceResults_.bytes.assign(places * records_->resultWords * sizeof(uint32_t), 0);
      sourceResults_.known.assign(places, 0);
      evaluator_.keep(&sourceResults_, places);
    }
  }

  // Region rows [begin, end): level 0 for all of them, then the marked
  // pixels' further levels. Returns the samples of the band's pixels.
  uint64_t shadeBand(int begin, int end) {
    const int n = settings_.samples;
    const int width = image_.width;
    bandFirstRow_ = settings_.region.y0 + begin;
    bandRows_ = end - begin;
    marks_.assign(static_cast<size_t>(bandRows_) * width, 0);
    // Level 0's samples are kept only where level 1 takes them over.
    const bool keepLevel0 = chainEnd_[0] > n;
    if (keepLevel0)
      level0_.resize(static_cast<size_t>(bandRows_) * n * width * n * channels_);
    const int firstSampleRow = std::max(0, bandFirstRow_ * n - 1);
    const int endSampleRow = std::min(settings_.height * n, (bandFirstRow_ + bandRows_) * n + 1);
    const double count = static_cast<double>(n) * n;
    for (int sampleRow = firstSampleRow; sampleRow < endSampleRow; ++sampleRow) {
      const int y = sampleRow / n, j = sampleRow % n;
      const float v = sampleV(y, j, n, settings_.height);
      const int row = y - bandFirstRow_;
      if (records_) {
        std::fill(sourceResults_.known.begin(), sourceResults_.known.end(), 0);
        for (size_t k = 0; k < columnU_.size(); ++k)
          evaluator_.shade(columnU_[k], v, k, &current_[k * channels_]);
        if (row >= 0 && row < bandRows_)
          recordLevel0Row(row, j);
      } else {
        for (size_t k = 0; k < columnU_.size(); ++k)
          evaluator_.shade(columnU_[k], v, &current_[k * channels_]);
      }
      if (row >= 0 && row < bandRows_) {
        sumRow(j == 0);
        if (keepLevel0) {
          const size_t rowLength = static_cast<size_t>(width) * n * channels_;
          std::copy_n(&current_[static_cast<size_t>(settings_.region.x0 * n - firstColumn_) * channels_], rowLength,
                      &level0_[static_cast<size_t>(row * n + j) * rowLength]);
        }
        for (size_t k = 1; k < columnU_.size(); ++k)
          if (contrast_.differ(&current_[(k - 1) * channels_], &current_[k * channels_]))
            markPair(row, k - 1, row, k);
        if (j == n - 1) {
          float *out = pixel(settings_.region.x0, y);
          for (size_t i = 0; i < sums_.size(); ++i)
            out[i] = static_cast<float>(sums_[i] / count);
        }
      }
      if (sampleRow > firstSampleRow) {
        const int rowAbove = (sampleRow - 1) / n - bandFirstRow_;
        for (size_t k = 0; k < columnU_.size(); ++k)
          if (contrast_.differ(&above_[k * channels_], &current_[k * channels_]))
            markPair(rowAbove, k, row, k);
      }
      std::swap(current_, above_);
    }

    uint64_t samples = static_cast<uint64_t>(bandRows_) * width * n * n;
    for (int row = 0; row < bandRows_; ++row)
      for (int x = 0; x < width; ++x)
        if (marks_[static_cast<size_t>(row) * width + x])
          samples += refine(x, row);
    return samples;
  }

  uint64_t unservedTextureSpaces() const { return evaluator_.unservedTextureSpaces(); }

private:
  // Appends the source's result for the sample shaded at table place
  // `place` to the samples of the region's pixel (column, band row).
  void record(int column, int row, size_t place, uint32_t cell) {
    std::vector<uint32_t> &pixel =
        records_->pixels[static_cast<size_t>(bandFirstRow_ - settings_.region.y0 + row) * image_.width + column];
    const int words = records_->resultWords;
    const size_t at = pixel.size();
    pixel.resize(at + words + 1);
    std::memcpy(&pixel[at], &sourceResults_.bytes[place * words * sizeof(uint32_t)], words * sizeof(uint32_t));
    pixel[at + words] = cell;
    if (!sourceResults_.known[place])
      ++records_->missing;
  }

  // Level 0's sample row j of the band's pixel row `row`, as record() keeps them.
  void recordLevel0Row(int row, int j) {
    const int n = settings_.samples;
    const size_t first = static_cast<size_t>(settings_.region.x0 * n - firstColumn_);
    for (int x = 0; x < image_.width; ++x)
      for (int i = 0; i < n; ++i)
        record(x, row, first + static_cast<size_t>(x) * n + i, sampleCell(0, i, j));
  }

  float *pixel(int x, int y) {
    return image_.pixels.data() +
           (static_cast<size_t>(y - settings_.region.y0) * image_.width + (x - settings_.region.x0)) * channels_;
  }

  // Adds the sample row to the pixels' sums, in the uniform render's order.
  void sumRow(bool first) {
    if (first)
      std::fill(sums_.begin(), sums_.end(), 0.0);
    const int n = settings_.samples;
    const float *sample = &current_[static_cast<size_t>(settings_.region.x0 * n - firstColumn_) * channels_];
    for (int x = 0; x < image_.width; ++x)
      for (int i = 0; i < n; ++i, sample += channels_)
        for (int c = 0; c < channels_; ++c)
          sums_[static_cast<size_t>(x) * channels_ + c] += sample[c];
  }

  // Marks the pixels of two level-0 samples, given by band row and column
  // index; those outside the band or the region are someone else's.
  void markPair(int rowA, size_t columnA, int rowB, size_t columnB) {
    mark(rowA, columnA);
    mark(rowB, columnB);
  }
  void mark(int row, size_t column) {
    const int x = (firstColumn_ + static_cast<int>(column)) / settings_.samples - settings_.region.x0;
    if (row >= 0 && row < bandRows_ && x >= 0 && x < image_.width)
      marks_[static_cast<size_t>(row) * image_.width + x] = 1;
  }

  // Levels 1 and up of the pixel in column x and row `row` of the band;
  // returns the samples taken. A sample that a level before took where this
  // one takes one too is kept, not taken again.
  uint64_t refine(int column, int row) {
    const int x = settings_.region.x0 + column, y = bandFirstRow_ + row;
    const int n0 = levels_[0];
    int grid = chainEnd_[0];
    std::fill_n(shaded_.begin(), static_cast<size_t>(grid) * grid, 0);
    if (grid > n0) {
      const int f = grid / n0, o = (f - 1) / 2;
      const size_t rowLength = static_cast<size_t>(image_.width) * n0 * channels_;
      for (int j = 0; j < n0; ++j) {
        const float *sample =
            &level0_[static_cast<size_t>(row * n0 + j) * rowLength + static_cast<size_t>(column) * n0 * channels_];
        for (int i = 0; i < n0; ++i, sample += channels_) {
          const size_t cell = static_cast<size_t>(j * f + o) * grid + (i * f + o);
          std::copy_n(sample, channels_, &kept_[cell * channels_]);
          shaded_[cell] = 1;
        }
      }
    }

    uint64_t taken = 0;
    for (size_t level = 1; level < levels_.size(); ++level) {
      const int n = levels_[level];
      const bool last = level + 1 == levels_.size();
      if (chainEnd_[level] != grid) {
        grid = chainEnd_[level];
        std::fill_n(shaded_.begin(), static_cast<size_t>(grid) * grid, 0);
      }
      const int f = grid / n, o = (f - 1) / 2;
      for (int i = 0; i < n; ++i)
        gridU_[i] = sampleU(x, i, n, settings_.width);
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      bool differs = false;
      for (int j = 0; j < n && !differs; ++j) {
        const float v = sampleV(y, j, n, settings_.height);
        const size_t rowStart = static_cast<size_t>(j * f + o) * grid + o;
        for (int i = 0; i < n; ++i) {
          const size_t cell = rowStart + static_cast<size_t>(i) * f;
          float *sample = &kept_[cell * channels_];
          if (!shaded_[cell]) {
            if (records_) {
              sourceResults_.known[0] = 0;
              evaluator_.shade(gridU_[i], v, 0, sample);
              record(column, row, 0, sampleCell(static_cast<int>(level), i, j));
            } else {
              evaluator_.shade(gridU_[i], v, sample);
            }
            shaded_[cell] = 1;
            ++taken;
          }
          if (!last &&
              ((i > 0 && contrast_.differ(&kept_[(cell - f) * channels_], sample)) ||
               (j > 0 && contrast_.differ(&kept_[(cell - static_cast<size_t>(f) * grid) * channels_], sample)))) {
            differs = true;
            break;
          }
          for (int c = 0; c < channels_; ++c)
            sum[c] += sample[c];
        }
      }
      if (differs)
        continue;
      float *out = pixel(x, y);
      const double count = static_cast<double>(n) * n;
      for (int c = 0; c < channels_; ++c)
        out[c] = static_cast<float>(sum[c] / count);
      break;
    }
    return taken;
  }

  qzhost::Evaluator evaluator_;
  const RenderSettings &settings_;
  Image &image_;
  PixelSampleRecords *records_;       // null: the source's samples are not kept
  qzhost::KeptResults sourceResults_; // where the runtime leaves them
  const int channels_;
  const Contrast contrast_;
  const std::vector<int> levels_;
  int firstColumn_ = 0;        // the first level-0 sample column shaded
  std::vector<float> columnU_; // u of each level-0 sample column shaded
  std::vector<float> current_; // the level-0 sample row being shaded
  std::vector<float> above_;   // the one before it
  std::vector<double> sums_;   // the current pixel row's sums
  std::vector<uint8_t> marks_; // the band's pixels that go on to level 1
  int bandFirstRow_ = 0, bandRows_ = 0;
  std::vector<float> level0_;   // the level-0 samples of the band's pixels, by sample row
  std::vector<int> chainEnd_;   // for each level, the grid of the last level it nests in
  std::vector<float> gridU_;    // u of a level's sample columns
  std::vector<float> kept_;     // a refined pixel's samples, on its chainEnd_ grid
  std::vector<uint8_t> shaded_; // which of them are taken
};

} // namespace

std::vector<int> samplingLevels(int minimum, int maximum) {
  std::vector<int> levels{minimum};
  while (levels.back() < maximum)
    levels.push_back(std::min(3 * levels.back(), maximum));
  return levels;
}

bool nests(int coarse, int fine) { return fine % coarse == 0 && (fine / coarse) % 2 == 1; }

int adaptiveBandRows(const RenderSettings &settings, int threads) {
  const int forOverlap = (32 + settings.samples - 1) / settings.samples;
  const int forThreads = std::max(1, settings.region.height() / (4 * std::max(1, threads)));
  return std::max(1, std::min(forOverlap, forThreads));
}

void shadeAdaptiveBands(const qzhost::Network &network, const RenderSettings &settings, int bandRows, Image &image,
                        RowQueue &queue, PixelSampleRecords *records) {
  AdaptiveSampler sampler(network, settings, image, records);
  uint64_t samples = 0;
  for (int band = queue.next.fetch_add(1); band * bandRows < image.height && !queue.stopped();
       band = queue.next.fetch_add(1)) {
    const int begin = band * bandRows;
    const int end = std::min(image.height, begin + bandRows);
    samples += sampler.shadeBand(begin, end);
    queue.rowsDone(end - begin);
  }
  queue.samples.fetch_add(samples);
  queue.unserved.fetch_add(sampler.unservedTextureSpaces());
}

} // namespace qzrender
