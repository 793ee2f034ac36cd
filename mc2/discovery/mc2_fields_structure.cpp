// \file
// \brief The structure of a run of key/value records: wrappers, fields,
// templates, groups of fields holding one key, constant groups and column
// classes (see mc2_fields_discovery.hpp).
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "mc2/discovery/mc2_fields_discovery.hpp"

namespace mc2 {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Upper bound on the share of records that the commonest template may hold. Varied compares
// strictly: of 100 records, 94 in one template pass and 96 do not.
constexpr double kMostOfOneShape = 0.95;
// Records that vary beyond these counts (a new key in every record) are no
// fields region worth its dictionary; the caps also bound the per-field
// template bitmaps.
constexpr size_t kMostTemplates = 2048;
constexpr size_t kMostFields = 4096;

// The texts around a record or a value: an element name (kind 0) for
// "<name>" with "</name>", else both texts as they are (kind 1).
struct Tags {
  uint32_t kind = 1;
  std::string first;
  std::string second;
};

// Turns the texts around a record or value into the stored form. "<id>" with "</id>" gives kind 0
// and the name "id"; a prefix such as "id=" with an empty suffix gives kind 1 and both texts
// unchanged.
Tags TagsOf(std::string_view open, std::string_view close) {
  // The size tests come first, so the substr calls run only on texts long enough for them, and
  // "<>" does not count as an element.
  const bool element = open.size() > 2 && open.front() == '<' && open.back() == '>' &&
                       close.size() == open.size() + 1 && close.substr(0, 2) == "</" && close.substr(2) == open.substr(1);
  if (element) return Tags{0, std::string(open.substr(1, open.size() - 2)), ""};
  return Tags{1, std::string(open), std::string(close)};
}

struct FieldInfo {
  int32_t occurrence = 0;
  CheckedVector<uint8_t> templates;  ///< 1 per template holding the field
};

// Numbers wrappers, fields and templates in order of first appearance; an id is the index into the
// matching list of the program. The map keys are views, so the text they refer to must outlive the
// builder.
class StructureBuilder {
 public:
  StructureBuilder(const FieldsRun& run, FieldsProgram& program) : run_(run), f_(program) {}

  // The order is fixed: the bitmaps need the final template count, the groups need the bitmaps,
  // and the columns need the groups' values. Pass in an empty program and empty template_ids,
  // because ids are counted from the list sizes and template_ids is appended to. After a false
  // return both may already hold entries.
  bool Build(CheckedVector<long>& template_ids, ClassTexts& texts) {
    f_.records = run_.records.size();
    f_.terminator = run_.separator;
    f_.flags = run_.mode;
    record_fields_.resize(run_.records.size());
    for (size_t r = 0; r < run_.records.size(); ++r) {
      template_ids.push_back(TemplateOf(r));
      // Tested after each record, so a run with a new key in every record stops early. Exactly
      // 2048 templates still pass; the 2049th ends the build.
      if (f_.templates.size() > kMostTemplates || f_.fields.size() > kMostFields) return false;
    }
    if (!Varied(template_ids)) return false;
    MarkTemplates();
    GroupFields();
    const CheckedVector<CheckedVector<std::string_view>> values = GroupValues();
    AssignColumns(values, texts);
    return true;
  }

 private:
  int32_t WrapperOf(const FieldsRecord& rec) {
    // The list size read here is the id of a new entry, which holds only because each added key is
    // followed by exactly one push_back.
    const auto [it, added] = wrappers_.try_emplace(Pair{rec.open, rec.close}, static_cast<int32_t>(f_.wrappers.size()));
    if (added) {
      const Tags t = TagsOf(rec.open, rec.close);
      f_.wrappers.push_back(FieldWrapper{t.kind, t.first, t.second});
    }
    return it->second;
  }

  int32_t FieldOf(const FieldSpan& span, int32_t occurrence) {
    // The occurrence is part of the key, so a key repeated within one record gets a separate field
    // for each repeat.
    const auto key = std::make_tuple(span.prefix, span.suffix, occurrence);
    const auto [it, added] = fields_.try_emplace(key, static_cast<int32_t>(f_.fields.size()));
    if (added) {
      const Tags t = TagsOf(span.prefix, span.suffix);
      FieldDef d;
      d.kind = t.kind;
      d.name = t.first;
      d.suffix = t.second;
      f_.fields.push_back(std::move(d));
      // Pushed together with the field, so that info_ and the program's fields share one index.
      info_.push_back(FieldInfo{occurrence, {}});
    }
    return it->second;
  }

  long TemplateOf(size_t r) {
    const FieldsRecord& rec = run_.records[r];
    const int32_t wrapper = WrapperOf(rec);
    CheckedVector<int32_t>& ids = record_fields_[r];
    std::map<Pair, int32_t> seen;
    // The counter yields the old value: a record with the keys a, a, b gets the occurrences 0, 1,
    // 0.
    for (const FieldSpan& span : rec.fields) ids.push_back(FieldOf(span, seen[Pair{span.prefix, span.suffix}]++));
    // Values play no part in the key, but field order does: the same fields in another order make
    // a second template.
    const auto key = std::make_tuple(wrapper, rec.sep, ids);
    const auto [it, added] = templates_.try_emplace(key, static_cast<long>(f_.templates.size()));
    if (added) f_.templates.push_back(FieldTemplate{wrapper, std::string(rec.sep), ids});
    return it->second;
  }

  bool Varied(const CheckedVector<long>& template_ids) const {
    // Also covers a run without records, which has no templates, so max_element below never sees
    // an empty list.
    if (f_.templates.size() < 2) return false;
    CheckedVector<size_t> counts(f_.templates.size(), 0);
    for (long t : template_ids) ++counts[static_cast<size_t>(t)];
    const size_t most = *std::max_element(counts.begin(), counts.end());
    return static_cast<double>(most) < kMostOfOneShape * static_cast<double>(template_ids.size());
  }

  void MarkTemplates() {
    for (FieldInfo& i : info_) i.templates.assign(f_.templates.size(), 0);
    for (size_t t = 0; t < f_.templates.size(); ++t) {
      for (int32_t id : f_.templates[t].field_ids) info_[static_cast<size_t>(id)].templates[t] = 1;
    }
  }

  // A key's value is sometimes quoted, sometimes bare: both forms are one
  // group.
  std::string GroupKey(size_t field) const {
    const FieldDef& d = f_.fields[field];
    std::string first = d.name, second = d.suffix;
    // The prefix a=" with the suffix " is reduced to a= with an empty suffix, which is just what a
    // bare value has. The occurrence still keeps repeats apart.
    if (d.kind == 1 && !first.empty() && first.back() == '"' && second == "\"") {
      first.pop_back();
      second.clear();
    }
    // The separator bytes keep name and suffix apart; without them "ab" + "c" and "a" + "bc" would
    // give one key.
    return std::to_string(d.kind) + '\1' + first + '\1' + second + '\1' + std::to_string(info_[field].occurrence);
  }

  void GroupFields() {
    std::map<std::string, int32_t> groups;
    for (size_t i = 0; i < f_.fields.size(); ++i) {
      const auto [it, added] = groups.try_emplace(GroupKey(i), static_cast<int32_t>(group_bitmaps_.size()));
      if (added) {
        group_bitmaps_.push_back(info_[i].templates);
        fields_of_group_.emplace_back();
      }
      fields_of_group_[static_cast<size_t>(it->second)].push_back(static_cast<int32_t>(i));
      CheckedVector<uint8_t>& bitmap = group_bitmaps_[static_cast<size_t>(it->second)];
      // The group's bitmap is the union over its fields, so a key quoted in template 0 and bare in
      // template 1 is marked for both.
      for (size_t t = 0; t < bitmap.size(); ++t) bitmap[t] |= info_[i].templates[t];
      group_of_field_.push_back(it->second);
    }
  }

  // Collects each group's values in record order, and in field order within a record.
  // record_fields_[r][k] is the id of the record's k-th field, so both lists must keep the same
  // order.
  CheckedVector<CheckedVector<std::string_view>> GroupValues() const {
    CheckedVector<CheckedVector<std::string_view>> values(group_bitmaps_.size());
    for (size_t r = 0; r < run_.records.size(); ++r) {
      const FieldsRecord& rec = run_.records[r];
      for (size_t k = 0; k < rec.fields.size(); ++k) {
        const size_t field = static_cast<size_t>(record_fields_[r][k]);
        values[static_cast<size_t>(group_of_field_[field])].push_back(rec.fields[k].value);
      }
    }
    return values;
  }

  // Constant groups become constant fields; the others columns of the
  // class of their template bitmap.
  void AssignColumns(const CheckedVector<CheckedVector<std::string_view>>& values, ClassTexts& texts) {
    std::map<CheckedVector<uint8_t>, int32_t> classes;
    // Entry 0 is reserved for constant groups, so column classes count from 1. Varying groups with
    // the bitmaps 110, 110 and 011 become columns 0 and 1 of class 1 and column 0 of class 2.
    texts.assign(1, {});
    for (size_t g = 0; g < values.size(); ++g) {
      const CheckedVector<std::string_view>& v = values[g];
      // A group exists only because some record held one of its fields, so v has at least one
      // value and v[0] is valid.
      const bool constant = std::all_of(v.begin(), v.end(), [&](std::string_view x) { return x == v[0]; });
      int32_t cls = 0, column = 0;
      if (!constant) {
        const auto [it, added] = classes.try_emplace(group_bitmaps_[g], static_cast<int32_t>(texts.size()));
        if (added) texts.emplace_back();
        cls = it->second;
        column = static_cast<int32_t>(texts[static_cast<size_t>(cls)].size());
        texts[static_cast<size_t>(cls)].push_back(v);
      }
      // Every field of the group gets the same class and slot, so quoted and bare forms share one
      // column.
      for (int32_t i : fields_of_group_[g]) {
        FieldDef& d = f_.fields[static_cast<size_t>(i)];
        d.constant = constant ? 1 : 0;
        if (constant) d.text = v[0];
        d.cls = cls;
        d.slot = column;
      }
    }
  }

  const FieldsRun& run_;
  FieldsProgram& f_;
  std::map<Pair, int32_t> wrappers_;
  std::map<std::tuple<std::string_view, std::string_view, int32_t>, int32_t> fields_;
  std::map<std::tuple<int32_t, std::string_view, CheckedVector<int32_t>>, long> templates_;
  CheckedVector<FieldInfo> info_;
  CheckedVector<CheckedVector<int32_t>> record_fields_;
  CheckedVector<CheckedVector<uint8_t>> group_bitmaps_;
  CheckedVector<int32_t> group_of_field_;
  CheckedVector<CheckedVector<int32_t>> fields_of_group_;
};

}  // namespace

bool BuildFieldsStructure(const FieldsRun& run, FieldsProgram& program, CheckedVector<long>& template_ids,
                          ClassTexts& texts) {
  return StructureBuilder(run, program).Build(template_ids, texts);
}

}  // namespace mc2
