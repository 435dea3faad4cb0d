// Field look-up of a report data set through its aliases.
#include "platform/report/report_dataset.h"

#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/strings.h"

namespace report {

// Maps the names templates use to dataset fields. Keys are upper-cased here and again in
// FindField, so case never matters; setting an alias twice keeps the later field.
void TReportDataSet::SetAlias(const std::string& alias, const std::string& fieldName) {
  aliases_[rtl::UpperCase(alias)] = fieldName;
}

void TReportDataSet::RebuildAliases() {
  aliases_.clear();
  if (!dataSet_) return;
  for (int i = 0; i < dataSet_->Fields().Count(); ++i) {
    const std::string& name = dataSet_->Fields()[i]->FieldName();
    aliases_[rtl::UpperCase(name)] = name;
  }
}

db::TField* TReportDataSet::FindField(const std::string& name) const {
  if (!dataSet_) return nullptr;
  // One alias is enough to end this fallback: after that, unaliased names give null.
  if (aliases_.empty()) return dataSet_->FindField(name);
  auto it = aliases_.find(rtl::UpperCase(name));
  return it == aliases_.end() ? nullptr : dataSet_->FindField(it->second);
}

}  // namespace report
