// Copying pages from one PDF document into another, as merge and split need it: each page with
// the attributes it inherits from its page tree, its resources and annotations, and nothing of the
// other pages or of the source's page tree. Links and bookmarks follow the pages they point at.
// The class spans the files of this folder, one file per part of the copy.
//
// Not thread-safe: a SourcePages and its PageCopier belong to the thread of their context.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/copy/source_pages.h"

namespace orvane::pdfcopy {

// Asks viewers to draw the fields of `doc`'s form anew.
[[nodiscard]] std::expected<void, std::string> set_need_appearances(fz_context* ctx,
                                                                    pdf_document* doc);

// The top-level field names that the sources copied into one destination so far took, and for a
// name that had to be renamed, the first suffix (2 for "_2") that may still be free: every one
// below it is taken, and names are never given back.
struct FieldNames {
  std::set<std::string> taken;
  std::unordered_map<std::string, int> next_suffix;
};

// Copies pages of one source into a destination document. Every source object is copied at most
// once per destination, so resources that pages share stay shared.
class PageCopier {
 public:
  enum class Fields { all, on_copied_pages };
  enum class Standalone { no, yes };

  // With Standalone::yes, each destination is meant to stand alone with the few pages copied into
  // it: the resources of a page that shares them with other pages (one dictionary for the whole
  // document, as office suites write; see find_shared_resources) keep only the entries that the
  // content using them names, and links to source pages that are not copied are dropped. Without
  // it, a link to such a page does nothing. A page with resources of its own keeps them whole:
  // finding the names means decoding all its content, for nothing to remove in nearly every file.
  PageCopier(SourcePages& source, Standalone standalone);
  PageCopier(const PageCopier&) = delete;
  PageCopier& operator=(const PageCopier&) = delete;
  ~PageCopier();

  // Starts a destination: what was copied into an earlier one is forgotten.
  void start(pdf_document* dst);

  // Appends the source pages at `indices` (positions in source.pages) to the destination's page
  // tree. The error is MuPDF's message.
  [[nodiscard]] std::expected<void, std::string> append_pages(
      const std::vector<std::size_t>& indices);

  // Adds the source's bookmarks under one new top-level bookmark `title` (UTF-8) that opens the
  // first page appended.
  [[nodiscard]] std::expected<void, std::string> append_outline(const std::string& title);

  // What append_form found: whether fields were added, and whether the source asks viewers to
  // draw its fields anew (NeedAppearances), which only the caller can decide for the whole form.
  struct FormFound {
    bool fields = false;
    bool need_appearances = false;
  };

  // Adds the source's form fields to the destination's form; a top-level field name that an
  // earlier source put in `names.taken` gets the first suffix "_2", "_3"... that none took
  // (fields of this source that share a name keep sharing it). Every name used is added to
  // `names.taken`.
  [[nodiscard]] std::expected<FormFound, std::string> append_form(Fields which, FieldNames& names);

  // Adds the source's optional-content groups with their default visibility and order.
  [[nodiscard]] std::expected<void, std::string> append_optional_content();

  // Without Standalone::yes: the destination objects made since start() (or the last call) as
  // copies of source objects or as pages, which nothing done later changes (unlike the catalog,
  // the page tree, the outline and the form, which later sources add to), and forgets them.
  [[nodiscard]] std::vector<int> take_finished_objects();

  // Without Standalone::yes: once `sink` is set, append_pages gives it the objects finished with
  // each page it copies (those of take_finished_objects, but the source's top-level form fields,
  // which append_form may rename). The sink may take them out of the destination; its error
  // stops the copy and becomes append_pages' error.
  using PageSink = std::function<std::expected<void, std::string>(std::span<const int>)>;
  void set_page_sink(PageSink sink) { page_sink_ = std::move(sink); }

  // A new object number of the destination, for an object the caller makes while the sink runs,
  // from the numbers the copier has reserved (so none is left unused between them). The error is
  // MuPDF's message.
  [[nodiscard]] std::expected<int, std::string> reserve_number();

  // Gives the destination the source's document information dictionary.
  [[nodiscard]] std::expected<void, std::string> copy_info();

  // Where each named destination of the source's name tree points, by key (as named_dests_): the
  // object number of the page its explicit destination names (0 when that is no object), or -1
  // when it holds no explicit destination.
  using DestTargets = std::unordered_map<std::string, int>;

  // The targets of all the source's named destinations, which reads every one of them; none when
  // the source keeps them in the older Dests dictionary or MuPDF fails.
  [[nodiscard]] std::optional<DestTargets> dest_targets();

  // Has links to named destinations decide whether they lead elsewhere by `targets`, made by
  // another copier from the same file (and outliving this one), instead of reading each
  // destination, which in a long document sits in an object stream far from the link.
  void use_dest_targets(const DestTargets* targets) { dest_targets_ = targets; }

  // Whether a copy failed on one of the engine's bounds (objects nested too deep) rather than on
  // the source's damage.
  [[nodiscard]] bool broke_bound() const { return broke_bound_; }

 private:
  // Whether a new dictionary in the destination is written in place or as an object of its own.
  enum class Stored { direct, indirect };

  static constexpr std::size_t k_max_resource_depth = 32;

  struct OutlineLevel {
    int last = 0;
    long visible = 0;
  };

  // The functions below may throw MuPDF errors; they hold nothing that needs a destructor.
  void append_pages_core(const std::vector<std::size_t>& indices);
  void read_top_fields();
  void finish_copy(int src_num, int dst_num);
  void give_page_to_sink();
  bool sink_page();
  void copy_page(const PageSlot& slot, int page_num);
  void forget_copied();
  void append_outline_core(const char* title);
  OutlineLevel copy_outline_items(pdf_obj* src_first, int first_num, int parent_num, int depth);
  void append_form_core(Fields which, FieldNames& names, FormFound& found);
  void append_optional_content_core();
  void copy_info_core();

  pdf_obj* preload(pdf_obj* obj);
  bool copied_as_is(pdf_obj* obj);
  pdf_obj* copy(pdf_obj* obj);
  pdf_obj* copy_indirect(pdf_obj* ref);
  pdf_obj* copy_dict(pdf_obj* dict, pdf_obj* stream_ref);
  pdf_obj* copy_array(pdf_obj* array);
  void copy_stream_data(int src_num, int dst_num, pdf_obj* dict);
  pdf_obj* copy_field_kids(pdf_obj* kids);
  int widget_owner(pdf_obj* annot);
  pdf_obj* copy_resources(pdf_obj* resources, pdf_obj* contents);
  bool collect_names(pdf_obj* contents, std::vector<std::string>& names);
  bool collect_stream_names(pdf_obj* ref, std::vector<std::string>& names);
  pdf_obj* resolve_dest(pdf_obj* dest);
  pdf_obj* lookup_named_dest(pdf_obj* name);
  void read_dest_tree(pdf_obj* node, int depth);
  bool links_elsewhere(pdf_obj* annot);
  bool leads_elsewhere(int page);
  void dest_targets_core(DestTargets& targets);
  bool is_copied_page(int num) const;
  pdf_obj* dst_catalog();
  pdf_obj* dst_child_dict(pdf_obj* parent, pdf_obj* key, Stored stored);
  pdf_obj* dst_child_array(pdf_obj* parent, pdf_obj* key);

  int new_object();
  void reserve_objects();
  void give_back_objects();
  pdf_obj* add_object_drop(pdf_obj* obj);

  pdf_obj* hold(pdf_obj* obj);
  void release();
  void drop_top();
  void push_drop(pdf_obj* array, pdf_obj* value);
  void put_drop(pdf_obj* dict, pdf_obj* key, pdf_obj* value);
  void drop_held();
  std::unexpected<std::string> failed(std::string message);

  fz_context* ctx_;
  SourcePages& src_;
  pdf_document* dst_ = nullptr;
  bool standalone_;  // constructed with Standalone::yes
  std::uint32_t generation_ = 0;
  int next_object_ = 0;  // object numbers of dst_ reserved and not yet used: [next, end)
  int end_object_ = 0;
  std::vector<std::uint32_t> stamp_;  // by source object number: copied in this generation?
  std::vector<int> dst_num_;          // by source object number: its copy, or -1 for none
  std::vector<std::uint32_t> seen_;   // by source object number: visited in this walk?
  std::uint32_t walk_ = 0;
  std::vector<pdf_obj*> held_;                   // objects to drop when a copy fails halfway
  std::vector<std::vector<std::string>> names_;  // resource names in use, by nesting level
  std::size_t depth_ = 0;
  int nesting_ = 0;  // levels of the deep copy under way
  bool broke_bound_ = false;
  std::vector<int> scanned_forms_;  // forms whose names copy_resources has collected
  std::vector<int> top_fields_;     // source object numbers of the top-level fields to copy
  std::vector<int> forgettable_;    // source objects copied into this page (merge only)
  std::vector<int> finished_;       // see take_finished_objects() (merge only)
  std::vector<int> held_back_;      // finished copies of top-level fields, not given to the sink
  std::vector<bool> top_field_;     // by source object number: a top-level form field?
  bool top_fields_read_ = false;
  PageSink page_sink_;
  std::string sink_error_;
  std::vector<int> widgets_;  // source object numbers of the widget annotations copied
  std::vector<int> page_nums_;
  bool prune_ = false;  // the page being copied keeps only the resources its content names
  int first_page_ = 0;
  std::string field_name_;                      // reused by append_form_core
  std::string dest_key_;                        // reused by the named-destination lookups
  std::map<std::string, std::string> renamed_;  // this source's field names, as copied
  std::set<std::string> own_names_;             // this source's top-level field names
  // The source's Dests name tree, read once on the first lookup: each key (a string's bytes after
  // 's', a name's after 'n') with its value (owned), in a table of open addressing whose keys are
  // kept side by side in one string. A manual looks up tens of thousands of them, one per link:
  // a node-based map spent most of that time waiting for memory.
  struct NamedDest {
    std::uint32_t hash = 0;  // the key's hash, its low half
    std::uint32_t at = 0;    // in named_dest_keys_
    std::uint32_t size = 0;
    pdf_obj* value = nullptr;  // null for an empty slot
  };
  NamedDest* find_named_dest(std::string_view key, std::size_t hash);
  void add_named_dest(std::string_view key, pdf_obj* value);
  std::vector<NamedDest> named_dests_;  // a power of two in size, or empty
  std::size_t named_dest_count_ = 0;
  std::string named_dest_keys_;
  std::unordered_set<int> dest_tree_nodes_;  // the tree's nodes met while reading it
  bool named_dests_read_ = false;
  const DestTargets* dest_targets_ = nullptr;
  std::unordered_map<int, int> annotation_pages_;  // annotation -> first page listing it
  bool annotation_pages_read_ = false;
  std::uint64_t content_left_;  // decoded content that may still be read to prune resources
  std::uint64_t page_content_left_ = 0;
};

}  // namespace orvane::pdfcopy
