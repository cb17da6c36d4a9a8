// Identical streams stored once.
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "engine/qpdf/streams.h"

namespace orvane::qpdf {

void store_identical_streams_once(std::vector<QPDFObjectHandle>& streams,
                                  const std::vector<std::optional<std::size_t>>& hashes,
                                  std::vector<StreamReference>& references) {
  const auto key_of = [](QPDFObjectHandle& stream) {
    QPDFObjectHandle dict = stream.getDict().shallowCopy();
    dict.removeKey("/Length");
    return dict.unparse();
  };
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  std::map<QPDFObjGen, QPDFObjectHandle> replacement;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (!hashes[i]) continue;
    const std::string key = key_of(streams[i]);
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

  // The references are looked at again: an image made anew may have been put in place since.
  for (StreamReference& reference : references) {
    QPDFObjectHandle& container = reference.container;
    const bool in_array = reference.index >= 0;
    if (in_array ? !container.isArray() || reference.index >= container.getArrayNItems()
                 : !container.isDictionary())
      continue;
    QPDFObjectHandle value =
        in_array ? container.getArrayItem(reference.index) : container.getKey(reference.key);
    if (!value.isIndirect()) continue;
    const auto found = replacement.find(value.getObjGen());
    if (found == replacement.end()) continue;
    if (in_array) {
      container.setArrayItem(reference.index, found->second);
    } else {
      container.replaceKey(reference.key, found->second);
    }
  }
}

}  // namespace orvane::qpdf
