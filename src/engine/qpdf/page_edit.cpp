// Page edits on qpdf's object model: the document is read, its page tree changed in place and the
// whole written anew, so what the edit does not touch (metadata, viewer settings, structure,
// optional content, attachments) stays as it was. qpdf's exceptions become values here.
#include "engine/qpdf/page_edit.h"

#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <unordered_map>

#include "engine/atomic_output.h"
#include "engine/engine_limits.h"
#include "engine/qpdf/output_check.h"
#include "engine/qpdf/process_state.h"

namespace orvane::qpdf {
namespace {

using ObjSet = std::set<QPDFObjGen>;

// Where destinations lead: the page object that an explicit destination, a named one or a GoTo
// action opens. The named destinations are read once, on the first lookup.
class Destinations {
 public:
  explicit Destinations(QPDF& pdf) : pdf_(pdf) {}

  // The page object `dest` opens; an empty QPDFObjGen when it opens none.
  QPDFObjGen target(QPDFObjectHandle dest) {
    for (int depth = 0; depth < 8; ++depth) {
      if (dest.isArray()) {
        if (dest.getArrayNItems() == 0) return {};
        QPDFObjectHandle page = dest.getArrayItem(0);
        return page.isIndirect() ? page.getObjGen() : QPDFObjGen();
      }
      if (dest.isDictionary()) {
        dest = dest.getKey("/D");
      } else if (dest.isString() || dest.isName()) {
        read_names();
        const auto found = named_.find(key(dest));
        if (found == named_.end()) return {};
        dest = found->second;
      } else {
        return {};
      }
    }
    return {};
  }

  // The page object that the annotation or bookmark `item` opens, by /Dest or a GoTo action.
  QPDFObjGen opened_by(QPDFObjectHandle item) {
    if (item.hasKey("/Dest")) return target(item.getKey("/Dest"));
    QPDFObjectHandle action = item.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
      return target(action.getKey("/D"));
    return {};
  }

  // Removes every named destination that opens a page of `removed`.
  void remove_leading_to(const ObjSet& removed) {
    QPDFObjectHandle names = pdf_.getRoot().getKey("/Names");
    if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
      QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), pdf_);
      std::vector<std::string> gone;
      for (auto& [name, value] : tree) {
        if (removed.contains(target(value))) gone.push_back(name);
      }
      for (const std::string& name : gone) tree.remove(name);
    }
    QPDFObjectHandle dests = pdf_.getRoot().getKey("/Dests");
    if (dests.isDictionary()) {
      for (const std::string& name : dests.getKeys()) {
        if (removed.contains(target(dests.getKey(name)))) dests.removeKey(name);
      }
    }
  }

 private:
  // Names of the old /Dests dictionary and strings of the name tree share one table: a name key
  // starts with '/', a string key with '('.
  static std::string key(QPDFObjectHandle name) {
    if (name.isName()) return name.getName();
    return string_key(name.getUTF8Value());
  }

  static std::string string_key(const std::string& text) {
    std::string key;
    key.reserve(text.size() + 1);
    key.push_back('(');
    key.append(text);
    return key;
  }

  void read_names() {
    if (read_) return;
    read_ = true;
    QPDFObjectHandle names = pdf_.getRoot().getKey("/Names");
    if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
      QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), pdf_);
      for (auto& [name, value] : tree) named_.emplace(string_key(name), value);
    }
    QPDFObjectHandle dests = pdf_.getRoot().getKey("/Dests");
    if (dests.isDictionary()) {
      for (auto& [name, value] : dests.ditems()) named_.emplace(name, value);
    }
  }

  QPDF& pdf_;
  bool read_ = false;
  std::unordered_map<std::string, QPDFObjectHandle> named_;
};

// Bookmarks whose destination was removed: they lose it, and go when they have no children.
// The counts of open bookmarks are made anew. Returns how many bookmarks under `parent` show when
// it is open.
long prune_outline(QPDFObjectHandle parent, Destinations& dests, const ObjSet& removed,
                   ObjSet& seen, int depth) {
  std::vector<QPDFObjectHandle> kept;
  long visible = 0;
  for (QPDFObjectHandle item = parent.getKey("/First"); item.isDictionary();
       item = item.getKey("/Next")) {
    if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;  // a loop
    const long below = depth < limits::k_max_page_tree_depth
                           ? prune_outline(item, dests, removed, seen, depth + 1)
                           : 0;
    if (removed.contains(dests.opened_by(item))) {
      item.removeKey("/Dest");
      item.removeKey("/A");
      if (!item.getKey("/First").isDictionary()) continue;
    }
    QPDFObjectHandle count = item.getKey("/Count");
    const bool open = !(count.isInteger() && count.getIntValue() < 0);
    if (below == 0) {
      item.removeKey("/Count");
    } else {
      item.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? below : -below));
    }
    visible += 1 + (open ? below : 0);
    kept.push_back(item);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i == 0) {
      kept[i].removeKey("/Prev");
    } else {
      kept[i].replaceKey("/Prev", kept[i - 1]);
    }
    if (i + 1 == kept.size()) {
      kept[i].removeKey("/Next");
    } else {
      kept[i].replaceKey("/Next", kept[i + 1]);
    }
  }
  if (kept.empty()) {
    parent.removeKey("/First");
    parent.removeKey("/Last");
  } else {
    parent.replaceKey("/First", kept.front());
    parent.replaceKey("/Last", kept.back());
  }
  return visible;
}

// Takes `node` out of the array at `key` of `holder`; whether it was there.
bool take_out(QPDFObjectHandle holder, const char* key, QPDFObjGen node) {
  QPDFObjectHandle items = holder.getKey(key);
  if (!items.isArray()) return false;
  const int n = items.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    if (items.getArrayItem(i).getObjGen() == node) {
      items.eraseItem(i);
      return true;
    }
  }
  return false;
}

// Takes the widget `widget` out of the form: out of its field's kids, and the field out of its
// parent's (or the form's) when it has no widget left, and so on up.
void remove_widget(QPDFObjectHandle acroform, QPDFObjectHandle widget, ObjSet& gone) {
  QPDFObjectHandle node = widget;
  for (int depth = 0; depth < limits::k_max_page_tree_depth && node.isIndirect(); ++depth) {
    gone.insert(node.getObjGen());
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (!parent.isDictionary()) {
      if (acroform.isDictionary()) take_out(acroform, "/Fields", node.getObjGen());
      return;
    }
    take_out(parent, "/Kids", node.getObjGen());
    QPDFObjectHandle kids = parent.getKey("/Kids");
    if (kids.isArray() && kids.getArrayNItems() > 0) return;
    node = parent;
  }
}

// The page label entries of the new page order: each page keeps its label, in as few ranges as
// the labels allow.
QPDFObjectHandle relabelled(QPDF& pdf, const std::vector<std::size_t>& pages) {
  QPDFPageLabelDocumentHelper labels(pdf);
  std::vector<QPDFObjectHandle> nums;
  long long last_start = 0;
  long long last_first = -2;
  long long last_at = -2;
  std::string last_style;
  std::string last_prefix;
  for (std::size_t at = 0; at < pages.size(); ++at) {
    std::vector<QPDFObjectHandle> entry;
    const auto from = static_cast<long long>(pages[at]);
    labels.getLabelsForPageRange(from, from, static_cast<long long>(at), entry);
    if (entry.size() != 2) continue;
    QPDFObjectHandle label = entry[1];
    QPDFObjectHandle style = label.getKey("/S");
    QPDFObjectHandle prefix = label.getKey("/P");
    QPDFObjectHandle start = label.getKey("/St");
    const std::string style_text = style.isName() ? style.getName() : "";
    const std::string prefix_text = prefix.isString() ? prefix.getStringValue() : "";
    const long long first = start.isInteger() ? start.getIntValue() : 1;
    const auto index = static_cast<long long>(at);
    if (last_at == index - 1 && style_text == last_style && prefix_text == last_prefix &&
        first == last_first + (index - last_start)) {
      last_at = index;
      continue;
    }
    nums.push_back(entry[0]);
    nums.push_back(label);
    last_start = index;
    last_first = first;
    last_at = index;
    last_style = style_text;
    last_prefix = prefix_text;
  }
  QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
  tree.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
  return tree;
}

// A page of its own that shows `page` again: the same content and resources, annotations of its
// own (and, for widgets, fields of their own, renamed where their names are taken).
QPDFObjectHandle repeat_page(QPDF& pdf, QPDFAcroFormDocumentHelper& form, QPDFPageObjectHelper page,
                             std::vector<QPDFObjectHandle>& new_fields) {
  QPDFPageObjectHelper copy = page.shallowCopyPage();
  QPDFObjectHandle copy_page = copy.getObjectHandle();
  if (!copy_page.getKey("/Annots").isArray()) return copy_page;
  if (form.hasAcroForm()) {
    ObjSet fields;
    form.fixCopiedAnnotations(copy_page, page.getObjectHandle(), form, &fields);
    for (const QPDFObjGen& field : fields) {
      QPDFObjectHandle made = pdf.getObject(field);
      if (!made.getKey("/Parent").isDictionary()) new_fields.push_back(made);
    }
    return copy_page;
  }
  std::vector<QPDFObjectHandle> annots;
  for (QPDFObjectHandle annot : copy_page.getKey("/Annots").aitems()) {
    if (!annot.isDictionary()) continue;
    QPDFObjectHandle own = pdf.makeIndirectObject(annot.shallowCopy());
    if (own.hasKey("/P")) own.replaceKey("/P", copy_page);
    annots.push_back(own);
  }
  copy_page.replaceKey("/Annots", QPDFObjectHandle::newArray(annots));
  return copy_page;
}

// Applies `plan` to the pages `pages` of `pdf`.
void apply_plan(QPDF& pdf, std::vector<QPDFPageObjectHelper>& pages, const PagePlan& plan) {
  bool same_order = plan.pages.size() == pages.size();
  for (std::size_t i = 0; same_order && i < plan.pages.size(); ++i) same_order = plan.pages[i] == i;

  std::vector<QPDFObjectHandle> order;
  order.reserve(plan.pages.size());
  if (same_order) {
    for (auto& page : pages) order.push_back(page.getObjectHandle());
  } else {
    QPDFObjectHandle root = pdf.getRoot();
    if (root.getKey("/PageLabels").isDictionary())
      root.replaceKey("/PageLabels", relabelled(pdf, plan.pages));

    std::vector<bool> used(pages.size(), false);
    for (const std::size_t index : plan.pages) used[index] = true;
    ObjSet removed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!used[i]) removed.insert(pages[i].getObjectHandle().getObjGen());
    }

    // Every page holds what it inherits before the tree becomes one flat list of pages.
    pdf.pushInheritedAttributesToPage();
    QPDFAcroFormDocumentHelper form(pdf);
    std::vector<QPDFObjectHandle> new_fields;
    std::vector<bool> placed(pages.size(), false);
    for (const std::size_t index : plan.pages) {
      if (!placed[index]) {
        placed[index] = true;
        order.push_back(pages[index].getObjectHandle());
      } else {
        order.push_back(repeat_page(pdf, form, pages[index], new_fields));
      }
    }

    if (!removed.empty()) {
      Destinations dests(pdf);
      QPDFObjectHandle outlines = root.getKey("/Outlines");
      if (outlines.isDictionary()) {
        ObjSet seen;
        const long visible = prune_outline(outlines, dests, removed, seen, 0);
        if (visible > 0) {
          outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible));
        } else {
          outlines.removeKey("/Count");
        }
      }
      for (QPDFObjectHandle page : order) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        std::vector<QPDFObjectHandle> kept;
        bool dropped = false;
        for (QPDFObjectHandle annot : annots.aitems()) {
          if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link") &&
              removed.contains(dests.opened_by(annot))) {
            dropped = true;
          } else {
            kept.push_back(annot);
          }
        }
        if (dropped) page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
      }
      dests.remove_leading_to(removed);
      // An explicit destination, or a GoTo action whose /D is one.
      if (removed.contains(dests.target(root.getKey("/OpenAction")))) root.removeKey("/OpenAction");

      QPDFObjectHandle acroform = root.getKey("/AcroForm");
      ObjSet gone_fields;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        if (used[i]) continue;
        QPDFObjectHandle annots = pages[i].getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
          if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
            remove_widget(acroform, annot, gone_fields);
        }
      }
      if (acroform.isDictionary() && acroform.getKey("/CO").isArray() && !gone_fields.empty()) {
        std::vector<QPDFObjectHandle> order_kept;
        for (QPDFObjectHandle field : acroform.getKey("/CO").aitems()) {
          if (!gone_fields.contains(field.getObjGen())) order_kept.push_back(field);
        }
        acroform.replaceKey("/CO", QPDFObjectHandle::newArray(order_kept));
      }
    }
    // The copies of fields came into the form under their old names: they are given new ones.
    if (!new_fields.empty()) {
      ObjSet copies;
      for (QPDFObjectHandle field : new_fields) copies.insert(field.getObjGen());
      form.removeFormFields(copies);
      form.addAndRenameFormFields(new_fields);
    }

    QPDFObjectHandle tree = root.getKey("/Pages");
    for (QPDFObjectHandle page : order) page.replaceKey("/Parent", tree);
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(order));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(order.size())));
    pdf.updateAllPagesCache();
    // Whatever still refers to a removed page (a structure element, an article bead, a
    // thumbnail) refers to nothing now, so the page and what only it uses are not written.
    for (const QPDFObjGen& page : removed) pdf.replaceObject(page, QPDFObjectHandle::newNull());
  }

  for (std::size_t at = 0; at < plan.turns.size() && at < order.size(); ++at) {
    if (plan.turns[at] % 360 != 0) QPDFPageObjectHelper(order[at]).rotatePage(plan.turns[at], true);
  }
}

}  // namespace

std::expected<EditDone, EditFailure> edit_pages(const RewriteSource& source,
                                                const std::string& name,
                                                const std::string& password,
                                                std::uint64_t file_size, const PlanMaker& make_plan,
                                                const std::filesystem::path& output) {
  using Stage = EditFailure::Stage;
  const auto failure = [](Stage stage, std::string message) {
    return std::unexpected(EditFailure{stage, std::move(message), true, false});
  };
  try {
    make_process_state();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    const char* key = password.empty() ? nullptr : password.c_str();
    if (source.file != nullptr) {
      pdf.processFile(name.c_str(), source.file, false, key);
    } else {
      pdf.processMemoryFile(name.c_str(), source.bytes.data(), source.bytes.size(), key);
    }
    // qpdf writes the /Size of what it writes only in place of a /Size the input's trailer has.
    if (QPDFObjectHandle trailer = pdf.getTrailer(); !trailer.hasKey("/Size"))
      trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    const std::uint64_t max_pages =
        std::max<std::uint64_t>(file_size / limits::k_min_bytes_per_page, 1);
    if (pages.size() > max_pages) {
      return std::unexpected(
          EditFailure{Stage::input,
                      "the page tree lists more pages than a file of " + std::to_string(file_size) +
                          " bytes can hold (one per " +
                          std::to_string(limits::k_min_bytes_per_page) + " bytes)",
                      false, false, true});
    }
    const auto plan = make_plan(pages.size());
    if (!plan) return failure(Stage::plan, plan.error());
    for (const std::size_t index : plan->pages) {
      if (index >= pages.size()) return failure(Stage::plan, "the plan names no page of the file");
    }
    apply_plan(pdf, pages, *plan);

    AtomicOutput target(output);
    const auto file = target.open();
    if (!file) return failure(Stage::saving, file.error());
    try {
      QPDFWriter writer(pdf);
      writer.setOutputFile(name.c_str(), *file, false);
      writer.setObjectStreamMode(qpdf_o_generate);
      writer.write();
    } catch (const QPDFSystemError& error) {
      return failure(Stage::saving, error.what());
    }
    if (std::fflush(*file) != 0) return failure(Stage::saving, "cannot write the output file");
    // Read back with the count its tree declares.
    std::optional<std::uint64_t> count;
    if (QPDFObjectHandle declared = pdf.getRoot().getKey("/Pages").getKey("/Count");
        declared.isInteger() && declared.getIntValue() >= 0)
      count = static_cast<std::uint64_t>(declared.getIntValue());
    if (auto checked = check_written_pdf(*file, count, password); !checked)
      return failure(Stage::saving, checked.error());
    if (auto committed = target.commit(); !committed)
      return failure(Stage::saving, committed.error());
    return EditDone{pages.size(), plan->pages.size()};
  } catch (const QPDFExc& error) {
    const bool password_error = error.getErrorCode() == qpdf_e_password;
    return std::unexpected(
        EditFailure{Stage::input, error.what(), !password_error, password_error});
  } catch (const std::exception& error) {
    return failure(Stage::input, error.what());
  }
}

}  // namespace orvane::qpdf
