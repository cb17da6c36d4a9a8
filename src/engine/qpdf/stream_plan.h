// Where a stream's bytes come from and go back to: its stored bytes as qpdf reads them, the work
// its filters call for, and its new bytes put back under the filters that still apply.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <qpdf/QPDFObjectHandle.hh>
#include <string_view>

#include "engine/qpdf/spill_file.h"
#include "engine/qpdf/stream_work.h"

namespace orvane::qpdf {

// Passes `stream`'s stored bytes to `take` as qpdf reads them; false when they cannot be read.
bool read_stored(QPDFObjectHandle& stream, const std::function<void(std::string_view)>& take);

// The length the stream's dictionary gives it, 0 when it gives none.
std::size_t declared_length(QPDFObjectHandle& stream);

// The work for one stream, its bytes not read yet. Its bytes stay as they are when its data is
// external, or its filter list is empty or malformed, or its DecodeParms do not line up with its
// filters.
StreamWork plan_stream(QPDFObjectHandle& stream, bool metadata_plain);

// About how many bytes `work`'s run() deflates for `stream`, whose stored bytes are `stored` long:
// those bytes for unfiltered data; for Flate data, the size an image's dictionary gives its
// samples, else a typical multiple of `stored`. Only for sharing out the work.
std::size_t deflate_work(QPDFObjectHandle& stream, const StreamWork& work, std::size_t stored);

// Puts the new bytes into the stream with the filters that still apply: read back from `spill`
// when they went there, else kept in memory.
void apply(QPDFObjectHandle& stream, StreamWork& work, const std::shared_ptr<SpillFile>& spill);

}  // namespace orvane::qpdf
