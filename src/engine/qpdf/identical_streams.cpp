// Identical streams stored once.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/qpdf/streams.h"

namespace orvane::qpdf {

// Streams with the same dictionary and the same bytes become one: references to the later ones
// are pointed at the first, and the writer drops the rest as unreachable.
void store_identical_streams_once(QPDF& pdf, std::vector<QPDFObjectHandle>& streams,
                                  const std::vector<std::optional<std::size_t>>& hashes) {
  // Works on a shallow copy so that removing /Length leaves the stream's own dictionary intact.
  // References are unparsed as object numbers, so dictionaries that point at different objects
  // differ even if those objects are equal.
  const auto key_of = [](QPDFObjectHandle& stream) {
    QPDFObjectHandle dict = stream.getDict().shallowCopy();
    dict.removeKey("/Length");
    return dict.unparse();
  };
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  std::map<QPDFObjGen, QPDFObjectHandle> replacement;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // A stream without a hash is neither replaced nor used as a replacement.
    if (!hashes[i]) continue;
    const std::string key = key_of(streams[i]);
    // The hash only picks a bucket; the comparison below decides. A bucket keeps the first stream
    // of each kind, so with streams 0 and 2 equal, 2 maps straight to 0 and no chains arise.
    auto& candidates = by_hash[*hashes[i] ^ (std::hash<std::string>{}(key)*31)];
    const auto same = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t j) {
      return key_of(streams[j]) == key &&
             view_of(*streams[j].getRawStreamData()) == view_of(*streams[i].getRawStreamData());
    });
    if (same == candidates.end()) {
      candidates.push_back(i);
    } else {
      replacement.emplace(streams[i].getObjGen(), streams[*same]);
    }
  }
  if (replacement.empty()) return;

  const auto target_of = [&](QPDFObjectHandle& value) -> const QPDFObjectHandle* {
    if (!value.isIndirect()) return nullptr;
    const auto found = replacement.find(value.getObjGen());
    return found == replacement.end() ? nullptr : &found->second;
  };
  // An explicit stack instead of recursion, so deep nesting cannot exhaust the call stack.
  std::vector<QPDFObjectHandle> pending{pdf.getTrailer()};
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    QPDFObjectHandle object = std::move(pending.back());
    pending.pop_back();
    // Following an indirect object once ends cycles such as a page and its /Parent. Direct objects
    // have no number to record and pass through.
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
    if (object.isStream()) {
      pending.push_back(object.getDict());
    } else if (object.isArray()) {
      const int count = object.getArrayNItems();
      for (int i = 0; i < count; ++i) {
        QPDFObjectHandle item = object.getArrayItem(i);
        if (const QPDFObjectHandle* target = target_of(item)) {
          object.setArrayItem(i, *target);
        } else {
          pending.push_back(item);
        }
      }
    } else if (object.isDictionary()) {
      // getKeys returns its own set, so replacing values inside the loop does not disturb the
      // iteration.
      for (const std::string& key : object.getKeys()) {
        QPDFObjectHandle value = object.getKey(key);
        if (const QPDFObjectHandle* target = target_of(value)) {
          object.replaceKey(key, *target);
        } else {
          pending.push_back(value);
        }
      }
    }
  }
}

}  // namespace orvane::qpdf
