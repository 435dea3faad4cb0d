// A dataset as a report sees it: under the user name the templates use
// ("frxDBDatasetHead"), with field aliases that may differ from the field names.
#pragma once

#include <map>
#include <string>

#include "platform/dataset/dataset.h"

namespace report {

class TReportDataSet {
 public:
  TReportDataSet(std::string userName, db::TDataSet* dataSet)
      : userName_(std::move(userName)), dataSet_(dataSet) {}
  TReportDataSet(const TReportDataSet&) = delete;
  TReportDataSet& operator=(const TReportDataSet&) = delete;

  const std::string& UserName() const { return userName_; }
  db::TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(db::TDataSet* dataSet) { dataSet_ = dataSet; }

  // An alias maps a name of the templates to a field; without aliases every field is
  // reached by its own name. Names ignore case.
  void SetAlias(const std::string& alias, const std::string& fieldName);
  void ClearAliases() { aliases_.clear(); }
  // One alias per field of the (open) dataset, equal to the field's name.
  void RebuildAliases();
  // The field a template name stands for, or null.
  db::TField* FindField(const std::string& name) const;

 private:
  std::string userName_;
  db::TDataSet* dataSet_;
  std::map<std::string, std::string> aliases_;  // upper-cased alias -> field name
};

}  // namespace report
