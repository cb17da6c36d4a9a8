// Making streams smaller without changing what they decode to: the streams planned and read in
// batches of bounded memory, each batch's deflate work shared out over the worker budget by how
// much it deflates (a Flate stream's decoded size, not its stored one: an image mask of 1 KiB
// may decode to 500 KiB), the large Flate streams inflated as read one at a time, and the small
// streams of a small document shared out last.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/deflate.h"
#include "engine/qpdf/large_flate.h"
#include "engine/qpdf/spill_file.h"
#include "engine/qpdf/stream_plan.h"
#include "engine/qpdf/stream_work.h"
#include "engine/qpdf/streams.h"
#include "platform/platform.h"

namespace orvane::qpdf {
namespace {

// Stream bytes held in memory at once while they are being compressed, for each thread when there
// are several; a larger stream is compressed on its own.
constexpr std::size_t k_batch_bytes_per_thread = std::size_t{2} << 20;
// A document sized for one thread still shares out its small streams: those whose deflate work
// is this much at most, stored and decoded. A thread deflating only such streams touches about
// 1.3 MiB of its compressor (0.5 MiB and 20 bytes for each byte deflated), so four of them hold
// less than one thread deflating a stream of 300 KiB or more.
constexpr std::size_t k_small_work = std::size_t{32} << 10;
// Small streams' stored bytes held at once, and how many of them are worth another thread.
constexpr std::size_t k_small_batch = std::size_t{256} << 10;
constexpr std::size_t k_small_bytes_per_thread = std::size_t{32} << 10;
// The threads' heaps and code add about 0.4 MiB to the peak even when the small streams' work is
// less than a larger stream's: a document that held a stream or its content of this size whole
// (qpdf streams through such content) deflates its small streams on one thread.
constexpr std::size_t k_small_document_peak = std::size_t{512} << 10;

// `stream`'s stored bytes, read into one buffer (getRawStreamData holds them twice on the way);
// throws when they cannot be read.
std::string stored_bytes(QPDFObjectHandle& stream) {
  std::string bytes;
  bytes.reserve(std::min(declared_length(stream), k_batch_bytes_per_thread * k_max_threads));
  if (!read_stored(stream, [&](std::string_view part) { bytes.append(part); }))
    throw std::runtime_error("the stream's data cannot be read");
  return bytes;
}

// After a large stream: the heap's free memory goes back to the system, so that the next large
// buffers land in fresh pages instead of the heap growing around the holes of the last ones.
void give_back_memory(ZlibCodec& codec) {
  codec.release();
  platform::give_back_memory();
}

// A stream's work done: its old bytes let go, its new ones moved to the spill file.
void finish_work(ZlibCodec& worker, StreamWork& work, SpillFile& spill) {
  std::string().swap(work.raw);
  if (work.smaller && spill.store(work.id, *work.smaller)) {
    work.spilled = true;
    work.smaller.reset();
  }
  if (work.largest >= k_large_stream) give_back_memory(worker);
}

// The small streams of a small document (`small`, indexes into `streams`), in
// batches of k_small_batch stored bytes, each shared out over up to k_max_threads when `share`:
// one thread for each k_small_bytes_per_thread of the batch. A stream whose work turns out larger
// than k_small_work waits for the calling thread alone.
void share_small_streams(std::vector<QPDFObjectHandle>& streams,
                         const std::vector<std::size_t>& small, bool metadata_plain,
                         ZlibCodec& codec, const std::shared_ptr<SpillFile>& spill,
                         std::vector<std::optional<std::size_t>>& hashes, bool share) {
  // The helpers' compressors join whatever the calling thread's grew to before.
  if (share && !small.empty()) give_back_memory(codec);
  for (std::size_t next = 0; next < small.size();) {
    std::vector<std::size_t> owners;
    std::vector<StreamWork> batch;
    std::size_t bytes = 0;
    for (; next < small.size() && bytes < k_small_batch; ++next) {
      try {
        StreamWork work = plan_stream(streams[small[next]], metadata_plain);
        work.raw = stored_bytes(streams[small[next]]);
        bytes += work.stored().size();
        batch.push_back(std::move(work));
        owners.push_back(small[next]);
      } catch (const std::exception&) {
        // A stream whose bytes cannot be read is written as it is.
      }
    }
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].stored().size() > batch[b].stored().size();
    });
    std::vector<char> later(batch.size(), 0);
    const auto shrink_small = [&](ZlibCodec& worker, std::size_t k) {
      const std::size_t i = order[k];
      if (batch[i].run(worker, k_small_work)) {
        finish_work(worker, batch[i], *spill);
      } else {
        later[i] = 1;
      }
    };
    const std::size_t threads =
        share ? std::min(1 + bytes / k_small_bytes_per_thread, k_max_threads) : 1;
    deflate_in_parallel(batch.size(), {.bytes = threads * k_bytes_per_thread, .threads = threads},
                        codec, shrink_small);
    if (threads > 1) platform::give_back_memory();  // what the helpers' heaps let go of
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (later[i] != 0) {
        try {
          batch[i].run(codec);
          finish_work(codec, batch[i], *spill);
        } catch (const std::exception&) {
          // Out of memory for one stream: it stays as it was.
        }
      }
      if (batch[i].smaller || batch[i].spilled) apply(streams[owners[i]], batch[i], spill);
      hashes[owners[i]] = batch[i].hash;
    }
  }
}

// Whether the streams of a small document that are not small (those whose deflate work is more
// than k_small_work) deflate this much at least: then helpers take the small streams beside them,
// instead of after them.
bool has_heavy_streams(std::vector<QPDFObjectHandle>& streams, bool metadata_plain) {
  std::size_t heavy = 0;
  for (QPDFObjectHandle& stream : streams) {
    try {
      const StreamWork work = plan_stream(stream, metadata_plain);
      if (!work.works()) continue;
      const std::size_t declared = declared_length(stream);
      if (work.inflated_as_read(declared)) continue;
      const std::size_t deflated = deflate_work(stream, work, declared);
      if (deflated > k_small_work) heavy += deflated;
    } catch (const std::exception&) {
      // Planned again, and passed over, below.
    }
    if (heavy >= k_bytes_per_thread) return true;
  }
  return false;
}

}  // namespace

// Shrinks every stream it can, in batches of bounded memory, the deflate work spread over the
// worker budget.
// Returns a hash of each stream's final bytes (nullopt where they cannot be read).
std::vector<std::optional<std::size_t>> shrink_streams(std::vector<QPDFObjectHandle>& streams,
                                                       bool metadata_plain, ZlibCodec& codec,
                                                       std::size_t threads, bool small_document) {
  if (small_document && has_heavy_streams(streams, metadata_plain)) small_document = false;
  std::vector<std::optional<std::size_t>> hashes(streams.size());
  const auto spill = std::make_shared<SpillFile>();
  std::size_t next = 0;
  std::optional<StreamWork> carried;  // planned, but too large for the batch before
  std::size_t carried_work = 0;
  std::vector<std::size_t> large;  // the streams for shrink_large_flate, after the others
  std::vector<std::size_t> small;  // of a small document: shared out last (share_small_streams)
  std::size_t most_held = 0;       // the most bytes any stream held at once
  const std::size_t batch_bytes = k_batch_bytes_per_thread * std::min(threads, k_most_threads);
  while (next < streams.size() || carried) {
    std::vector<std::size_t> owners;
    std::vector<StreamWork> batch;
    std::size_t bytes = 0;
    std::vector<std::size_t> works;  // about how much each stream of the batch deflates
    if (carried) {
      owners.push_back(next - 1);
      bytes = carried->stored().size();
      works.push_back(carried_work);
      batch.push_back(std::move(*carried));
      carried.reset();
    }
    for (; next < streams.size() && (batch.empty() || bytes < batch_bytes); ++next) {
      try {
        StreamWork work = plan_stream(streams[next], metadata_plain);
        if (!work.works()) {
          // Nothing to do but hash its bytes, which are not kept for that.
          ContentHash hash;
          if (read_stored(streams[next], [&](std::string_view part) { hash.add(part); }))
            hashes[next] = hash.value();
          continue;
        }
        const std::size_t declared = declared_length(streams[next]);
        if (work.inflated_as_read(declared)) {
          large.push_back(next);
          continue;
        }
        if (small_document && deflate_work(streams[next], work, declared) <= k_small_work) {
          small.push_back(next);
          continue;
        }
        work.raw = stored_bytes(streams[next]);
        const std::size_t size = work.stored().size();
        const std::size_t deflated = deflate_work(streams[next], work, size);
        if (!batch.empty() && bytes + size > batch_bytes) {
          carried = std::move(work);
          carried_work = deflated;
          ++next;
          break;
        }
        batch.push_back(std::move(work));
        owners.push_back(next);
        bytes += size;
        works.push_back(deflated);
      } catch (const std::exception&) {
        // A stream whose bytes cannot be read is written as it is.
      }
    }
    if (batch.empty()) continue;
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return works[a] > works[b]; });
    // Each stream's old bytes are let go once hashed, its new ones go to the spill file as soon as
    // they are made: memory holds the batch's unfinished streams and the ones being compressed.
    const auto shrink_one = [&](ZlibCodec& worker, std::size_t i) {
      StreamWork& work = batch[order[i]];
      work.run(worker);
      finish_work(worker, work, *spill);
    };
    deflate_in_parallel(
        order.size(),
        {.bytes = std::accumulate(works.begin(), works.end(), std::size_t{0}), .threads = threads},
        codec, shrink_one);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      most_held = std::max(most_held, batch[i].largest);
      if (batch[i].smaller || batch[i].spilled) apply(streams[owners[i]], batch[i], spill);
      hashes[owners[i]] = batch[i].hash;
    }
  }
  // One at a time on the calling thread, with nothing else held.
  for (const std::size_t i : large) {
    std::size_t held = k_piece_bytes;  // unless told otherwise
    try {
      const LargeFlate done = shrink_large_flate(streams[i], codec, *spill);
      held = done.held;
      if (done.readable) {
        if (done.spilled) {
          StreamWork work;
          work.spilled = true;
          apply(streams[i], work, spill);
        }
        hashes[i] = done.hash;
      }  // else written as it is
    } catch (const std::exception&) {
      spill->abandon();  // out of memory: written as it is
    }
    if (held >= k_large_stream) give_back_memory(codec);
    most_held = std::max(most_held, held);
  }
  share_small_streams(streams, small, metadata_plain, codec, spill, hashes,
                      most_held < k_small_document_peak);
  return hashes;
}

}  // namespace orvane::qpdf
