#include "engine/qpdf/stream_plan.h"

#include <algorithm>
#include <qpdf/Pipeline.hh>
#include <string>
#include <utility>
#include <vector>

namespace orvane::qpdf {
namespace {

// Stream bytes as qpdf reads them, handed to a callback in the parts it reads.
class Tap : public Pipeline {
 public:
  explicit Tap(std::function<void(std::string_view)> take)
      : Pipeline("stream tap", nullptr), take_(std::move(take)) {}
  void write(unsigned char const* data, size_t len) override {
    take_(std::string_view(reinterpret_cast<const char*>(data), len));
  }
  void finish() override {}

 private:
  std::function<void(std::string_view)> take_;
};

// Flate page content and fonts decode to about this many times their stored size.
constexpr std::size_t k_flate_ratio = 4;

// The colour components of an image's samples: 1 where the colour space does not say (a soft
// mask, an indexed or separation space).
std::size_t components_of(QPDFObjectHandle colour_space) {
  if (colour_space.isArray() && colour_space.getArrayNItems() == 2 &&
      colour_space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
    QPDFObjectHandle profile = colour_space.getArrayItem(1);
    if (profile.isStream()) {
      QPDFObjectHandle n = profile.getDict().getKey("/N");
      if (n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 4)
        return static_cast<std::size_t>(n.getIntValue());
    }
    return 1;
  }
  if (colour_space.isArray() && colour_space.getArrayNItems() >= 1)
    colour_space = colour_space.getArrayItem(0);
  if (!colour_space.isName()) return 1;
  const std::string name = colour_space.getName();
  if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab") return 3;
  if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
  return 1;
}

bool is_named(QPDFObjectHandle object, std::string_view name, std::string_view abbreviation) {
  return object.isName() && (object.getName() == name || object.getName() == abbreviation);
}

}  // namespace

bool read_stored(QPDFObjectHandle& stream, const std::function<void(std::string_view)>& take) {
  Tap tap(take);
  return stream.pipeStreamData(&tap, nullptr, 0, qpdf_dl_none, false, false);
}

std::size_t declared_length(QPDFObjectHandle& stream) {
  QPDFObjectHandle length = stream.getDict().getKey("/Length");
  long long value = 0;
  if (length.getValueAsInt(value) && value > 0) return static_cast<std::size_t>(value);
  return 0;
}

StreamWork plan_stream(QPDFObjectHandle& stream, bool metadata_plain) {
  StreamWork work;
  work.id = stream.getObjGen();

  QPDFObjectHandle dict = stream.getDict();
  if (dict.hasKey("/F")) return work;
  std::vector<QPDFObjectHandle> filters;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray()) {
    filters = filter.getArrayAsVector();
    if (filters.empty()) return work;
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (!parms.isNull() && !(parms.isArray() && (parms.getArrayNItems() == 0 ||
                                                 static_cast<std::size_t>(parms.getArrayNItems()) ==
                                                     filters.size()))) {
      return work;
    }
  } else if (filter.isName()) {
    filters.push_back(filter);
  } else if (!filter.isNull()) {
    return work;
  }

  std::size_t at = 0;
  for (; at < filters.size(); ++at) {
    if (is_named(filters[at], "/ASCII85Decode", "/A85")) {
      work.layers.push_back(StreamWork::Text::ascii85);
    } else if (is_named(filters[at], "/ASCIIHexDecode", "/AHx")) {
      work.layers.push_back(StreamWork::Text::ascii_hex);
    } else {
      break;
    }
  }
  if (at == filters.size()) {
    work.below = StreamWork::Below::nothing;
    work.may_deflate = !(metadata_plain && dict.getKey("/Type").isNameAndEquals("/Metadata"));
  } else if (is_named(filters[at], "/FlateDecode", "/Fl")) {
    work.below = StreamWork::Below::flate;
  }
  return work;
}

std::size_t deflate_work(QPDFObjectHandle& stream, const StreamWork& work, std::size_t stored) {
  if (work.below != StreamWork::Below::flate) return stored;
  std::size_t work_bytes = stored * k_flate_ratio;
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle width = dict.getKey("/Width");
  QPDFObjectHandle height = dict.getKey("/Height");
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  if (width.isInteger() && height.isInteger() && width.getIntValue() > 0 &&
      height.getIntValue() > 0 && width.getIntValue() <= 1 << 20 &&
      height.getIntValue() <= 1 << 20) {
    const std::size_t depth =
        bits.isInteger() && bits.getIntValue() >= 1 && bits.getIntValue() <= 16
            ? static_cast<std::size_t>(bits.getIntValue())
            : 8;
    const std::size_t samples = static_cast<std::size_t>(width.getIntValue()) *
                                static_cast<std::size_t>(height.getIntValue()) *
                                components_of(dict.getKey("/ColorSpace"));
    work_bytes = std::max(work_bytes, std::min(samples * depth / 8, k_max_decoded));
  }
  return work_bytes;
}

void apply(QPDFObjectHandle& stream, StreamWork& work, const std::shared_ptr<SpillFile>& spill) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  const std::size_t dropped = work.layers.size();
  std::vector<QPDFObjectHandle> filters;
  std::vector<QPDFObjectHandle> decode_parms;
  if (filter.isArray()) {
    filters = filter.getArrayAsVector();
    if (parms.isArray()) decode_parms = parms.getArrayAsVector();
  } else if (filter.isName()) {
    filters.push_back(filter);
    decode_parms.push_back(parms);
  }
  filters.erase(filters.begin(), filters.begin() + static_cast<long>(dropped));
  decode_parms.erase(
      decode_parms.begin(),
      decode_parms.begin() + static_cast<long>(std::min(dropped, decode_parms.size())));
  if (work.deflated) {
    filters.assign(1, QPDFObjectHandle::newName("/FlateDecode"));
    decode_parms.clear();
  }
  const bool any_parms = std::any_of(decode_parms.begin(), decode_parms.end(),
                                     [](QPDFObjectHandle& p) { return !p.isNull(); });

  QPDFObjectHandle new_filter = QPDFObjectHandle::newNull();
  QPDFObjectHandle new_parms = QPDFObjectHandle::newNull();
  if (filters.size() == 1 && !filter.isArray()) {
    new_filter = filters.front();
    if (any_parms) new_parms = decode_parms.front();
  } else if (!filters.empty()) {
    new_filter = QPDFObjectHandle::newArray(filters);
    if (any_parms) new_parms = QPDFObjectHandle::newArray(decode_parms);
  }
  if (dropped == 0 && !work.deflated) {
    // Only the Flate layer's bytes changed: the dictionary stays exactly as it is.
    new_filter = QPDFObjectHandle();
    new_parms = QPDFObjectHandle();
  }
  if (work.spilled) {
    stream.replaceStreamData(spill, new_filter, new_parms);
  } else {
    stream.replaceStreamData(*work.smaller, new_filter, new_parms);
  }
}

}  // namespace orvane::qpdf
