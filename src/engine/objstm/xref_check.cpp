// The check reads only what a reader must read to find the pages: the cross-reference section, the
// first bytes of every object it lists, the object streams, and the catalog and page tree root;
// the data of every other stream stays unread.
#include "engine/objstm/xref_check.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/deflate.h"
#include "engine/pdf_syntax.h"
#include "platform/platform.h"

namespace orvane {
namespace {

// What is read at once, and the size of a file read whole.
constexpr std::uint64_t k_block_bytes = 4 << 10;
constexpr std::uint64_t k_whole_bytes = 64 << 10;
constexpr std::size_t k_tail_bytes = 1024;
// What is read at an object's offset: "N G obj" and the start of its value.
constexpr std::size_t k_object_head_bytes = 64;
// What is read of an object stream before its data: "N G obj" and its dictionary.
constexpr std::uint64_t k_object_stream_head_bytes = 4 << 10;
// What is read first of an object whose value is wanted.
constexpr std::uint64_t k_object_bytes = 64 << 10;
// Arrays and dictionaries inside a value read here; this engine writes far fewer.
constexpr int k_max_nesting = 32;
// The decoded size of one object stream or cross-reference stream read back.
constexpr std::size_t k_max_decoded_bytes = std::size_t{1} << 30;

using Failure = std::unexpected<std::string>;

Failure failed(std::string why) {
  return Failure(std::string(k_failed_check) + std::move(why));
}

// The file's bytes, read where asked: a block at a time, so that the heads of small objects
// written one after another come in one read, and the data of the streams between them is never
// read; a small file whole. A view stays valid until the next call.
class FileBytes {
 public:
  FileBytes(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Up to `length` bytes from `offset` (fewer at the end of the file); nullopt when they cannot
  // be read.
  [[nodiscard]] std::optional<std::string_view> at(std::uint64_t offset, std::uint64_t length) {
    if (offset > size_) return std::string_view();
    length = std::min(length, size_ - offset);
    if (offset < start_ || offset + length > start_ + block_.size()) {
      // A small file comes in one read.
      start_ = size_ <= k_whole_bytes ? 0 : offset;
      const std::uint64_t wanted = size_ <= k_whole_bytes
                                       ? size_
                                       : std::min(std::max(length, k_block_bytes), size_ - offset);
      block_.resize(static_cast<std::size_t>(wanted));
      if (!platform::seek_file(file_, start_) ||
          std::fread(block_.data(), 1, block_.size(), file_) != block_.size()) {
        block_.clear();
        return std::nullopt;
      }
    }
    return std::string_view(block_).substr(static_cast<std::size_t>(offset - start_),
                                           static_cast<std::size_t>(length));
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::string block_;
};

// A value as far as the check needs it: numbers, references and names with their values,
// arrays and dictionaries with their elements, everything else (strings, booleans, null) as
// `other`.
struct Value {
  enum class Kind { integer, real, reference, name, array, dictionary, other };
  Kind kind = Kind::other;
  std::int64_t number = 0;  // an integer, or a reference's object number
  std::int64_t generation = 0;
  std::string name;
  std::vector<std::string> keys;  // a dictionary's, beside its values in `items`
  std::vector<Value> items;

  [[nodiscard]] const Value* find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
  [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const {
    const Value* value = find(key);
    if (value == nullptr || value->kind != Kind::integer) return std::nullopt;
    return value->number;
  }
  [[nodiscard]] bool is_name(std::string_view key, std::string_view wanted) const {
    const Value* value = find(key);
    return value != nullptr && value->kind == Kind::name && value->name == wanted;
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] std::size_t position() const { return at_; }

  void skip_white() {
    while (at_ < text_.size()) {
      if (pdf_syntax::is_white(text_[at_])) {
        ++at_;
      } else if (text_[at_] == '%') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      } else {
        return;
      }
    }
  }

  // The keyword `word` next, followed by a delimiter, white space or the end.
  [[nodiscard]] bool keyword(std::string_view word) {
    skip_white();
    if (text_.substr(at_, word.size()) != word) return false;
    const std::size_t end = at_ + word.size();
    if (end < text_.size() && pdf_syntax::is_regular(text_[end])) return false;
    at_ = end;
    return true;
  }

  [[nodiscard]] std::optional<std::int64_t> unsigned_integer() {
    skip_white();
    std::int64_t value = 0;
    const char* begin = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || value < 0 || next == begin ||
        (next < end && pdf_syntax::is_regular(*next)))
      return std::nullopt;
    at_ += static_cast<std::size_t>(next - begin);
    return value;
  }

  // "N G obj" for object `number`, exactly at the start.
  [[nodiscard]] bool object_head(std::int64_t number, std::int64_t generation) {
    if (at_ < text_.size() && !(text_[at_] >= '0' && text_[at_] <= '9')) return false;
    const auto n = unsigned_integer();
    const auto g = unsigned_integer();
    return n == number && g == generation && keyword("obj");
  }

  [[nodiscard]] std::optional<Value> value(int depth = 0) {
    skip_white();
    if (at_ >= text_.size() || depth > k_max_nesting) return std::nullopt;
    Value read;
    const char c = text_[at_];
    if (c == '<' && text_.substr(at_, 2) == "<<") {
      at_ += 2;
      read.kind = Value::Kind::dictionary;
      while (true) {
        skip_white();
        if (text_.substr(at_, 2) == ">>") {
          at_ += 2;
          return read;
        }
        auto key = value(depth + 1);
        if (!key || key->kind != Value::Kind::name) return std::nullopt;
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        read.keys.push_back(std::move(key->name));
        read.items.push_back(std::move(*item));
      }
    }
    if (c == '[') {
      ++at_;
      read.kind = Value::Kind::array;
      while (true) {
        skip_white();
        if (at_ < text_.size() && text_[at_] == ']') {
          ++at_;
          return read;
        }
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        read.items.push_back(std::move(*item));
      }
    }
    if (c == '/') {
      const std::size_t start = ++at_;
      while (at_ < text_.size() && pdf_syntax::is_regular(text_[at_])) ++at_;
      read.kind = Value::Kind::name;
      read.name = std::string(text_.substr(start - 1, at_ - start + 1));
      return read;
    }
    if (c == '(') return literal_string() ? std::optional<Value>(read) : std::nullopt;
    if (c == '<') {
      const std::size_t end = text_.find('>', at_);
      if (end == std::string_view::npos) return std::nullopt;
      at_ = end + 1;
      return read;
    }
    if (!pdf_syntax::is_regular(c)) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && pdf_syntax::is_regular(text_[at_])) ++at_;
    const std::string_view word = text_.substr(start, at_ - start);
    std::int64_t number = 0;
    const auto [next, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    if (error == std::errc() && next == word.data() + word.size()) {
      read.kind = Value::Kind::integer;
      read.number = number;
      // "N G R" is a reference.
      const std::size_t after = at_;
      if (number >= 0) {
        if (const auto generation = unsigned_integer(); generation && keyword("R")) {
          read.kind = Value::Kind::reference;
          read.generation = *generation;
          return read;
        }
      }
      at_ = after;
      return read;
    }
    if (word.find_first_not_of("+-.0123456789") == std::string_view::npos) {
      read.kind = Value::Kind::real;
      return read;
    }
    if (word == "true" || word == "false" || word == "null") return read;
    return std::nullopt;
  }

  // Where a stream's data starts after its dictionary: past "stream" and its end of line.
  [[nodiscard]] std::optional<std::size_t> stream_start() {
    if (!keyword("stream")) return std::nullopt;
    if (text_.substr(at_, 2) == "\r\n") {
      at_ += 2;
    } else if (at_ < text_.size() && text_[at_] == '\n') {
      ++at_;
    } else {
      return std::nullopt;
    }
    return at_;
  }

  // The stream data after a stream's dictionary: `length` bytes from stream_start(), then
  // "endstream"; its offset in the text read, or nullopt.
  [[nodiscard]] std::optional<std::size_t> stream_data(std::int64_t length) {
    const auto start = stream_start();
    if (!start || length < 0 || static_cast<std::uint64_t>(length) > text_.size() - *start)
      return std::nullopt;
    at_ = *start + static_cast<std::size_t>(length);
    if (!keyword("endstream")) return std::nullopt;
    return start;
  }

 private:
  bool literal_string() {
    int open = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '\\') {
        ++at_;
      } else if (c == '(') {
        ++open;
      } else if (c == ')' && --open == 0) {
        ++at_;
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

struct Entry {
  std::uint8_t type = 0;  // 0 free, 1 at an offset, 2 in an object stream
  std::uint64_t field1 = 0;
  std::uint64_t field2 = 0;
};

struct Section {
  std::vector<Entry> entries;
  Value trailer;
  std::uint64_t offset = 0;
};

std::optional<std::uint64_t> startxref_of(FileBytes& bytes) {
  const std::uint64_t from = bytes.size() > k_tail_bytes ? bytes.size() - k_tail_bytes : 0;
  const auto tail = bytes.at(from, k_tail_bytes);
  if (!tail) return std::nullopt;
  const std::size_t at = tail->rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  Reader reader(tail->substr(at + 9));
  const auto offset = reader.unsigned_integer();
  std::string_view rest = tail->substr(at + 9 + reader.position());
  while (!rest.empty() && pdf_syntax::is_white(rest.front())) rest.remove_prefix(1);
  if (!offset || !rest.starts_with("%%EOF")) return std::nullopt;
  return static_cast<std::uint64_t>(*offset);
}

std::expected<Section, std::string> read_table(std::string_view text) {
  const auto damaged = [] { return failed("its cross-reference table is damaged"); };
  Section section;
  Reader reader(text);
  if (!reader.keyword("xref")) return damaged();
  while (true) {
    if (reader.keyword("trailer")) break;
    const auto first = reader.unsigned_integer();
    const auto count = reader.unsigned_integer();
    if (!first || !count) return damaged();
    if (static_cast<std::uint64_t>(*first) != section.entries.size())
      return failed("its cross-reference table leaves object numbers out");
    // Each entry: ten digits, a space, five digits, a space, n or f, and a two-byte line end.
    reader.skip_white();
    std::size_t at = reader.position();
    if (static_cast<std::uint64_t>(*count) > (text.size() - at) / 20) return damaged();
    for (std::int64_t i = 0; i < *count; ++i, at += 20) {
      const std::string_view row = text.substr(at, 20);
      Entry entry;
      std::uint64_t generation = 0;
      if (std::from_chars(row.data(), row.data() + 10, entry.field1).ptr != row.data() + 10 ||
          row[10] != ' ' ||
          std::from_chars(row.data() + 11, row.data() + 16, generation).ptr != row.data() + 16 ||
          row[16] != ' ' || (row[17] != 'n' && row[17] != 'f') || !pdf_syntax::is_white(row[18]) ||
          !pdf_syntax::is_white(row[19]))
        return damaged();
      entry.type = row[17] == 'n' ? 1 : 0;
      entry.field2 = generation;
      section.entries.push_back(entry);
    }
    reader = Reader(text.substr(at));
    text = text.substr(at);
  }
  auto trailer = reader.value();
  if (!trailer || trailer->kind != Value::Kind::dictionary)
    return failed("its trailer is not a dictionary");
  section.trailer = std::move(*trailer);
  return section;
}

std::uint64_t field_of(const unsigned char* row, std::int64_t width) {
  std::uint64_t value = 0;
  for (std::int64_t i = 0; i < width; ++i) value = value << 8 | row[i];
  return value;
}

std::expected<Section, std::string> read_xref_stream(std::string_view text) {
  const auto damaged = [] { return failed("its cross-reference stream is damaged"); };
  Section section;
  Reader reader(text);
  const auto number = reader.unsigned_integer();
  const auto generation = reader.unsigned_integer();
  if (!number || !generation || !reader.keyword("obj")) return damaged();
  auto dictionary = reader.value();
  if (!dictionary || dictionary->kind != Value::Kind::dictionary ||
      !dictionary->is_name("/Type", "/XRef"))
    return damaged();
  const auto size = dictionary->integer("/Size");
  const auto length = dictionary->integer("/Length");
  const Value* widths = dictionary->find("/W");
  if (!size) return failed("its cross-reference stream has no /Size");
  if (!length || widths == nullptr || widths->kind != Value::Kind::array ||
      widths->items.size() != 3)
    return damaged();
  std::int64_t w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = widths->items[static_cast<std::size_t>(i)].number;
    if (widths->items[static_cast<std::size_t>(i)].kind != Value::Kind::integer || w[i] < 0 ||
        w[i] > 8)
      return damaged();
  }
  const std::int64_t columns = w[0] + w[1] + w[2];
  // The subsections: /Index, or every number below /Size.
  std::vector<std::pair<std::int64_t, std::int64_t>> index;
  if (const Value* given = dictionary->find("/Index")) {
    if (given->kind != Value::Kind::array || given->items.size() % 2 != 0) return damaged();
    for (std::size_t i = 0; i < given->items.size(); i += 2) {
      if (given->items[i].kind != Value::Kind::integer ||
          given->items[i + 1].kind != Value::Kind::integer)
        return damaged();
      index.emplace_back(given->items[i].number, given->items[i + 1].number);
    }
  } else {
    index.emplace_back(0, *size);
  }
  std::uint64_t rows = 0;
  for (const auto& [first, count] : index) {
    if (first < 0 || count < 0 || first > *size || count > *size - first) return damaged();
    rows += static_cast<std::uint64_t>(count);
  }
  int predictor = 1;
  if (const Value* parameters = dictionary->find("/DecodeParms")) {
    if (parameters->kind != Value::Kind::dictionary) return damaged();
    predictor = static_cast<int>(parameters->integer("/Predictor").value_or(1));
    if (parameters->integer("/Columns").value_or(1) != columns) return damaged();
  }
  const auto data_at = reader.stream_data(*length);
  if (!data_at) return damaged();
  std::string_view data = text.substr(*data_at, static_cast<std::size_t>(*length));
  ZlibCodec codec(1);
  if (const Value* filter = dictionary->find("/Filter")) {
    if (filter->kind != Value::Kind::name || filter->name != "/FlateDecode") return damaged();
    const std::size_t row_bytes = static_cast<std::size_t>(columns) + (predictor >= 10 ? 1 : 0);
    if (rows > k_max_decoded_bytes / std::max<std::size_t>(row_bytes, 1)) return damaged();
    const auto decoded = codec.decompress(data, rows * row_bytes);
    if (!decoded) return damaged();
    data = *decoded;
  }
  // Rows with PNG prediction each start with their filter: None or Up, as this engine writes.
  std::vector<unsigned char> previous(static_cast<std::size_t>(columns), 0);
  std::vector<unsigned char> row(static_cast<std::size_t>(columns), 0);
  const std::size_t stride = static_cast<std::size_t>(columns) + (predictor >= 10 ? 1 : 0);
  if (predictor != 1 && predictor < 10) return damaged();
  if (data.size() != rows * stride) return damaged();
  section.entries.resize(static_cast<std::size_t>(*size));
  std::size_t at = 0;
  for (const auto& [first, count] : index) {
    for (std::int64_t i = 0; i < count; ++i, at += stride) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + at);
      if (predictor >= 10) {
        if (bytes[0] > 2 || bytes[0] == 1) return damaged();
        for (std::size_t c = 0; c < row.size(); ++c)
          row[c] = static_cast<unsigned char>(bytes[1 + c] + (bytes[0] == 2 ? previous[c] : 0));
        previous = row;
      } else {
        std::memcpy(row.data(), bytes, row.size());
      }
      Entry& entry = section.entries[static_cast<std::size_t>(first + i)];
      // A type of width 0 is 1.
      entry.type = w[0] == 0 ? 1 : static_cast<std::uint8_t>(field_of(row.data(), w[0]));
      entry.field1 = field_of(row.data() + w[0], w[1]);
      entry.field2 = field_of(row.data() + w[0] + w[1], w[2]);
      if (entry.type > 2) return damaged();
    }
  }
  const Entry& own = section.entries.size() > static_cast<std::uint64_t>(*number)
                         ? section.entries[static_cast<std::size_t>(*number)]
                         : Entry{};
  if (own.type != 1) return failed("its cross-reference stream does not list itself");
  section.trailer = std::move(*dictionary);
  return section;
}

class OwnFile {
 public:
  OwnFile(FileBytes& bytes, Section& section) : bytes_(bytes), section_(section) {}

  // Every object in use where its entry says, every object stream listing what its entries say.
  [[nodiscard]] std::expected<void, std::string> check_entries() {
    if (section_.entries.empty() || section_.entries[0].type != 0)
      return failed("its cross-reference data does not start with a free object 0");
    std::map<std::uint64_t, std::uint64_t> in_streams;  // stream number: objects its entries put
    for (std::size_t number = 1; number < section_.entries.size(); ++number) {
      const Entry& entry = section_.entries[number];
      if (entry.type == 1) {
        const auto head = bytes_.at(entry.field1, k_object_head_bytes);
        if (!head) return failed("it cannot be read back");
        Reader reader(*head);
        if (entry.field1 > section_.offset ||
            !reader.object_head(static_cast<std::int64_t>(number),
                                static_cast<std::int64_t>(entry.field2)))
          return failed("object " + std::to_string(number) +
                        " is not where its cross-reference entry says");
      } else if (entry.type == 2) {
        if (entry.field1 >= section_.entries.size() ||
            section_.entries[static_cast<std::size_t>(entry.field1)].type != 1)
          return failed("object " + std::to_string(number) + " is in object " +
                        std::to_string(entry.field1) + ", which is no object stream");
        ++in_streams[entry.field1];
      }
    }
    for (const auto& [stream, count] : in_streams) {
      auto listed = object_stream(stream);
      if (!listed) return std::unexpected(std::move(listed.error()));
      std::uint64_t matched = 0;
      for (std::size_t i = 0; i < listed->numbers.size(); ++i) {
        const std::uint64_t number = listed->numbers[i];
        if (number < section_.entries.size()) {
          const Entry& entry = section_.entries[static_cast<std::size_t>(number)];
          if (entry.type == 2 && entry.field1 == stream && entry.field2 == i) ++matched;
        }
      }
      if (matched != count)
        return failed("object stream " + std::to_string(stream) +
                      " does not hold the objects its cross-reference entries put in it");
    }
    return {};
  }

  // The value of object `number`, from wherever its entry puts it.
  [[nodiscard]] std::optional<Value> object(std::int64_t number) {
    if (number <= 0 || static_cast<std::uint64_t>(number) >= section_.entries.size())
      return std::nullopt;
    const Entry& entry = section_.entries[static_cast<std::size_t>(number)];
    if (entry.type == 1) {
      // Most objects end within the first read; a long one is read to the cross-reference
      // section.
      for (const std::uint64_t length : {k_object_bytes, section_.offset - entry.field1}) {
        const auto text = bytes_.at(entry.field1, std::min(length, section_.offset - entry.field1));
        if (!text) return std::nullopt;
        Reader reader(*text);
        if (!reader.object_head(number, static_cast<std::int64_t>(entry.field2)))
          return std::nullopt;
        if (auto value = reader.value()) return value;
        if (text->size() == section_.offset - entry.field1) return std::nullopt;
      }
      return std::nullopt;
    }
    if (entry.type != 2) return std::nullopt;
    auto listed = object_stream(entry.field1);
    if (!listed || entry.field2 >= listed->numbers.size() ||
        listed->numbers[static_cast<std::size_t>(entry.field2)] !=
            static_cast<std::uint64_t>(number))
      return std::nullopt;
    Reader reader(std::string_view(listed->data)
                      .substr(listed->offsets[static_cast<std::size_t>(entry.field2)]));
    return reader.value();
  }

 private:
  struct Listed {
    std::vector<std::uint64_t> numbers;
    std::vector<std::size_t> offsets;  // in `data`
    std::string data;                  // the objects, from /First on
  };

  std::expected<Listed, std::string> object_stream(std::uint64_t stream) {
    const auto damaged = [stream] {
      return failed("object stream " + std::to_string(stream) + " is damaged");
    };
    const Entry& entry = section_.entries[static_cast<std::size_t>(stream)];
    const std::uint64_t room = section_.offset - entry.field1;
    auto text = bytes_.at(entry.field1, std::min(k_object_stream_head_bytes, room));
    if (!text) return failed("it cannot be read back");
    Reader reader(*text);
    if (!reader.object_head(static_cast<std::int64_t>(stream),
                            static_cast<std::int64_t>(entry.field2)))
      return damaged();
    const auto dictionary = reader.value();
    if (!dictionary || dictionary->kind != Value::Kind::dictionary ||
        !dictionary->is_name("/Type", "/ObjStm"))
      return damaged();
    const auto count = dictionary->integer("/N");
    const auto first = dictionary->integer("/First");
    const auto length = dictionary->integer("/Length");
    const auto start = reader.stream_start();
    if (!count || !first || !length || !start || *count < 0 || *first < 0 || *length < 0 ||
        static_cast<std::uint64_t>(*length) + *start > room)
      return damaged();
    // The data and the "endstream" after it.
    text = bytes_.at(entry.field1 + *start, static_cast<std::uint64_t>(*length) + 16);
    if (!text || text->size() < static_cast<std::size_t>(*length)) return damaged();
    Reader end(text->substr(static_cast<std::size_t>(*length)));
    if (!end.keyword("endstream")) return damaged();
    std::string_view data = text->substr(0, static_cast<std::size_t>(*length));
    if (const Value* filter = dictionary->find("/Filter")) {
      if (filter->kind != Value::Kind::name || filter->name != "/FlateDecode") return damaged();
      const auto decoded = codec_.decompress(data, k_max_decoded_bytes);
      if (!decoded) return damaged();
      data = *decoded;
    }
    if (static_cast<std::uint64_t>(*first) > data.size()) return damaged();
    Listed listed;
    Reader header(data.substr(0, static_cast<std::size_t>(*first)));
    for (std::int64_t i = 0; i < *count; ++i) {
      const auto number = header.unsigned_integer();
      const auto offset = header.unsigned_integer();
      if (!number || !offset ||
          static_cast<std::uint64_t>(*offset) >= data.size() - static_cast<std::size_t>(*first) ||
          (!listed.offsets.empty() && static_cast<std::size_t>(*offset) < listed.offsets.back()))
        return damaged();
      listed.numbers.push_back(static_cast<std::uint64_t>(*number));
      listed.offsets.push_back(static_cast<std::size_t>(*offset));
    }
    listed.data = std::string(data.substr(static_cast<std::size_t>(*first)));
    return listed;
  }

  FileBytes& bytes_;
  Section& section_;
  ZlibCodec codec_{1};
};

}  // namespace

std::expected<void, std::string> check_own_pdf(std::FILE* file,
                                               std::optional<std::uint64_t> pages) {
  if (std::fflush(file) != 0) return failed("it cannot be read back");
  const auto size = platform::file_length(file);
  if (!size) return failed("it cannot be read back");
  FileBytes bytes(file, *size);
  const auto startxref = startxref_of(bytes);
  if (!startxref || *startxref >= *size) return failed("it has no startxref at its end");
  const auto text = bytes.at(*startxref, *size - *startxref);
  if (!text) return failed("it cannot be read back");
  auto section = text->starts_with("xref") ? read_table(*text) : read_xref_stream(*text);
  if (!section) {
    if (!text->starts_with("xref") && !(!text->empty() && (*text)[0] >= '0' && (*text)[0] <= '9'))
      return failed("its cross-reference data is not where startxref says");
    return std::unexpected(std::move(section.error()));
  }
  section->offset = *startxref;
  const Value& trailer = section->trailer;
  const auto declared = trailer.integer("/Size");
  if (!declared) return failed("its trailer has no /Size");
  if (static_cast<std::uint64_t>(*declared) != section->entries.size())
    return failed("its /Size is " + std::to_string(*declared) +
                  " but its cross-reference data has " + std::to_string(section->entries.size()) +
                  " entries");
  if (trailer.find("/Prev") != nullptr || trailer.find("/Encrypt") != nullptr)
    return failed("its trailer has entries this engine never writes");

  OwnFile own(bytes, *section);
  if (auto checked = own.check_entries(); !checked) return checked;
  const Value* root = trailer.find("/Root");
  if (root == nullptr || root->kind != Value::Kind::reference)
    return failed("its trailer has no /Root");
  const auto catalog = own.object(root->number);
  if (!catalog || catalog->kind != Value::Kind::dictionary)
    return failed("its catalog is not a dictionary");
  const Value* tree_reference = catalog->find("/Pages");
  std::optional<Value> tree;
  if (tree_reference != nullptr && tree_reference->kind == Value::Kind::reference)
    tree = own.object(tree_reference->number);
  if (!tree || tree->kind != Value::Kind::dictionary) return failed("it has no page tree");
  const auto count = tree->integer("/Count");
  if (!count) return failed("its page tree has no page count");
  if (pages && (*count < 0 || static_cast<std::uint64_t>(*count) != *pages))
    return failed("it holds " + std::to_string(*count) + " pages instead of " +
                  std::to_string(*pages));
  return {};
}

}  // namespace orvane
