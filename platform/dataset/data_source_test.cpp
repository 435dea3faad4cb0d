// Data sources and the field link of a data-aware control.
#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset_for_tests.h"

namespace db {
namespace {

using testing::MemoryDataSet;

// What an edit box does with its field link: shows the field's text, takes typed text,
// gives it back when the record is written.
struct EditBox {
  TFieldDataLink link;
  std::string text;
  bool editing = false;
  int focus = 0;

  EditBox(TDataSource& source, const std::string& field) {
    link.OnDataChange = [this] { text = link.Field() ? link.Field()->Text() : std::string(); };
    link.OnEditingChange = [this] { editing = link.Editing(); };
    link.OnUpdateData = [this] { link.Field()->SetText(text); };
    link.OnFocusControl = [this] { ++focus; };
    link.SetDataSource(&source);
    link.SetFieldName(field);
  }
  void Type(const std::string& t) {
    if (!link.Edit()) return;
    text = t;
    link.Modified();
  }
};

TEST(DataSourceTest, FieldLinkOfAnEditBox) {
  MemoryDataSet ds({{"ID", ftInteger, 0, true}, {"NAME", ftString, 10}});
  ds.Open();
  ds.AppendRecord({Variant(1), Variant("Tanaka")});
  ds.AppendRecord({Variant(2), Variant("Suzuki")});
  ds.First();
  TDataSource source;
  source.SetDataSet(&ds);
  EditBox name(source, "NAME");
  EditBox id(source, "ID");
  EXPECT_EQ(name.text, "Tanaka");
  ds.Next();
  EXPECT_EQ(name.text, "Suzuki");

  // Typing puts the dataset into edit state; posting writes the typed text.
  name.Type("Sato");
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(name.editing);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Suzuki") << "not yet written";
  ds.Post();
  EXPECT_FALSE(name.editing);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Sato");
  EXPECT_EQ(name.text, "Sato");

  // Without AutoEdit typing is refused; a field change shows at once.
  source.SetAutoEdit(false);
  name.Type("Ito");
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("Kato");
  EXPECT_EQ(name.text, "Kato");
  ds.Cancel();
  EXPECT_EQ(name.text, "Sato");

  // A required field left empty is focused when the post fails.
  ds.Append();
  name.text = "New";
  name.link.Modified();
  EXPECT_THROW(ds.Post(), rtl::EDatabaseError);
  EXPECT_EQ(id.focus, 1);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "New");
  ds.Cancel();

  // Closing deactivates the links; a disabled source stops them as well.
  ds.Close();
  EXPECT_EQ(name.link.Field(), nullptr);
  EXPECT_FALSE(name.link.Active());
  ds.Open();
  EXPECT_TRUE(name.link.Active());
  source.SetEnabled(false);
  EXPECT_FALSE(name.link.Active());
  EXPECT_EQ(source.State(), dsInactive);
}

TEST(DataSourceTest, LinksFindNewFieldsAfterAReopenWithControlsDisabled) {
  MemoryDataSet ds({{"ID", ftInteger}, {"NAME", ftString, 10}});
  ds.Open();
  ds.AppendRecord({Variant(1), Variant("Tanaka")});
  TDataSource source;
  source.SetDataSet(&ds);
  EditBox name(source, "NAME");
  ds.DisableControls();
  ds.Close();  // the default fields go
  ds.Open();   // and new ones come
  ds.EnableControls();
  EXPECT_NE(name.link.Field(), nullptr);
  EXPECT_EQ(name.link.Field(), ds.FieldByName("NAME"));
  EXPECT_EQ(name.text, "Tanaka");
}

TEST(DataSourceTest, DestroyingEitherSideDetaches) {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<testing::ColumnDef>{{"ID", ftInteger}});
  ds->Open();
  auto source = std::make_unique<TDataSource>();
  source->SetDataSet(ds.get());
  TFieldDataLink link;
  link.SetDataSource(source.get());
  link.SetFieldName("ID");
  EXPECT_TRUE(link.Active());
  ds.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
}

}  // namespace
}  // namespace db
