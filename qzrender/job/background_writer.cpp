/*
 * Keeps at most one job running on an async thread. Both write and finish first collect the
 * previous job, rethrowing its failure.
 */
#include "background_writer.h"

namespace qzrender {

BackgroundWriter::~BackgroundWriter() {
  if (pending_.valid())
    pending_.wait();
}

void BackgroundWriter::write(std::function<void()> job) {
  finish();
  pending_ = std::async(std::launch::async, std::move(job));
}

void BackgroundWriter::finish() {
  if (pending_.valid())
    pending_.get();
}

} // namespace qzrender
