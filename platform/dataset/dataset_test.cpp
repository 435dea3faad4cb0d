// The dataset core through an in-memory descendant: events per action, states,
// editing and its error loop, navigation over the buffer ring, bookmarks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset_for_tests.h"

namespace db {
namespace {

using testing::ColumnDef;
using testing::MemoryDataSet;

// Row i gets ID i + 1, a DEPT alternating between 1 and 2, and a SALARY of 1000 times its ID: the
// second row is Suzuki, DEPT 2, 2000. The twelve names repeat beyond twelve rows. The dataset
// comes back open on its first record.
std::unique_ptr<MemoryDataSet> People(int count = 5) {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<ColumnDef>{
      {"ID", ftInteger}, {"NAME", ftString, 20}, {"DEPT", ftInteger}, {"SALARY", ftCurrency}});
  ds->Open();
  const char* names[] = {"Tanaka", "Suzuki", "Sato", "Takahashi", "Ito", "Watanabe",
                         "Yamamoto", "Nakamura", "Kobayashi", "Kato", "Yoshida", "Yamada"};
  for (int i = 0; i < count; ++i)
    ds->AppendRecord({Variant(i + 1), Variant(names[i % 12]), Variant(i % 2 + 1), Variant(1000.0 * (i + 1))});
  ds->First();
  return ds;
}

// Every dataset event, appended to Log as its name.
struct EventLog {
  std::vector<std::string> log;
  void Attach(TDataSet& ds) {
    // The handlers hold this object's address, so an EventLog must stay in place for as long as
    // the dataset can fire events.
    auto add = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
    ds.BeforeOpen = add("BeforeOpen");
    ds.AfterOpen = add("AfterOpen");
    ds.BeforeClose = add("BeforeClose");
    ds.AfterClose = add("AfterClose");
    ds.BeforeInsert = add("BeforeInsert");
    ds.AfterInsert = add("AfterInsert");
    ds.BeforeEdit = add("BeforeEdit");
    ds.AfterEdit = add("AfterEdit");
    ds.BeforePost = add("BeforePost");
    ds.AfterPost = add("AfterPost");
    ds.BeforeCancel = add("BeforeCancel");
    ds.AfterCancel = add("AfterCancel");
    ds.BeforeDelete = add("BeforeDelete");
    ds.AfterDelete = add("AfterDelete");
    ds.BeforeScroll = add("BeforeScroll");
    ds.AfterScroll = add("AfterScroll");
    ds.BeforeRefresh = add("BeforeRefresh");
    ds.AfterRefresh = add("AfterRefresh");
    ds.OnNewRecord = add("OnNewRecord");
  }
};

// Walking the records leaves the dataset at its end, so a test that goes on must first move to the
// record it needs.
std::vector<std::string> Names(TDataSet& ds) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) {
    out.push_back(ds.FieldByName("NAME")->AsString());
    ds.Next();
  }
  return out;
}

TEST(DataSetTest, EventsOfEachAction) {
  using Step = std::function<void(TDataSet&)>;
  struct Case {
    const char* action;
    Step setup;
    Step act;
    std::vector<std::string> events;
  };
  Step none = [](TDataSet&) {};
  // Writing a field matters here: it marks the record as modified, and Next then posts it. After
  // an Edit without a change Next cancels instead, which has a case of its own below.
  Step edit = [](TDataSet& ds) {
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("Changed");
  };
  Step insert = [](TDataSet& ds) {
    ds.Insert();
    ds.FieldByName("NAME")->SetAsString("New");
  };
  // Some sequences are easy to get wrong. Deleting a record that is still being inserted only
  // cancels it, since nothing has been stored. Closing during an edit puts the cancel events
  // between BeforeClose and AfterClose. Append during an insert posts the first record before it
  // begins the second.
  const std::vector<Case> cases = {
      {"Insert", none, [](TDataSet& ds) { ds.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Append", none, [](TDataSet& ds) { ds.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Edit", none, [](TDataSet& ds) { ds.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"Post an edit", edit, [](TDataSet& ds) { ds.Post(); }, {"BeforePost", "AfterPost"}},
      {"Post an insert", insert, [](TDataSet& ds) { ds.Post(); }, {"BeforePost", "AfterPost"}},
      {"Cancel an edit", edit, [](TDataSet& ds) { ds.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"Cancel an insert", insert, [](TDataSet& ds) { ds.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"Delete", none, [](TDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"Delete while editing", edit, [](TDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"Delete while inserting", insert, [](TDataSet& ds) { ds.Delete(); }, {"BeforeCancel", "AfterCancel"}},
      {"Next", none, [](TDataSet& ds) { ds.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"Next while editing", edit, [](TDataSet& ds) { ds.Next(); },
       {"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"Edit with no change, then Next", [](TDataSet& ds) { ds.Edit(); }, [](TDataSet& ds) { ds.Next(); },
       {"BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
      {"Append while inserting", insert, [](TDataSet& ds) { ds.Append(); },
       {"BeforePost", "AfterPost", "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"Refresh", none, [](TDataSet& ds) { ds.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {"Close", none, [](TDataSet& ds) { ds.Close(); }, {"BeforeClose", "AfterClose"}},
      {"Close while editing", edit, [](TDataSet& ds) { ds.Close(); },
       {"BeforeClose", "BeforeCancel", "AfterCancel", "AfterClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EventLog events;  // outlives the dataset, whose destructor still fires events
    auto ds = People();
    c.setup(*ds);
    // Attached after the setup step, so the log holds only the events of the action under test.
    events.Attach(*ds);
    c.act(*ds);
    EXPECT_EQ(events.log, c.events);
  }
  EventLog events;
  auto ds = std::make_unique<MemoryDataSet>(std::vector<ColumnDef>{{"ID", ftInteger}});
  events.Attach(*ds);
  ds->Open();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeOpen", "AfterOpen"}))
      << "an empty dataset has no record to scroll to";
}

TEST(DataSetTest, StatesFollowTheActions) {
  std::vector<TDataSetState> seen;
  auto ds = People(3);
  TDataSource source;
  source.OnStateChange = [&](TDataSource& s) { seen.push_back(s.State()); };
  // Attaching comes after the handler is set, so the dsBrowse reported on attaching is the first
  // entry seen.
  source.SetDataSet(ds.get());

  ds->Edit();
  ds->Edit();  // already editing: nothing happens
  ds->FieldByName("NAME")->SetAsString("X");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  ds->Insert();
  ds->Cancel();
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(9);
  ds->Post();
  ds->Close();
  // The second Edit adds no entry, and Post and Cancel both show up as a return to dsBrowse.
  EXPECT_EQ(seen, (std::vector<TDataSetState>{dsBrowse /* on attaching */, dsEdit, dsBrowse, dsInsert,
                                               dsBrowse, dsInsert, dsBrowse, dsInactive}));

  // Temporary states while the framework computes or filters.
  ds->Open();
  std::vector<TDataSetState> inside;
  auto* calc = new TStringField(ds.get());
  ds->Close();
  ds->FieldDefs().Update();
  // The data fields are made by hand from the definitions, because the field list is to hold the
  // calculated field beside them.
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs()[i]->CreateField(ds.get());
  calc->SetFieldName("CALC");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(ds.get());
  ds->OnCalcFields = [&](TDataSet& d) { inside.push_back(d.State()); };
  ds->SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    inside.push_back(d.State());
    accept = true;
  });
  ds->SetFiltered(true);
  ds->Open();
  // An assertion rather than an expectation, as the two lines below index into the vector. Their
  // order is the point: a record passes the filter before its calculated fields are computed.
  ASSERT_GE(inside.size(), 2u);
  EXPECT_EQ(inside[0], dsFilter);
  EXPECT_EQ(inside[1], dsCalcFields);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_THROW(ds->FieldByName("NAME")->SetAsString("x"), rtl::EDatabaseError) << "browse state";
  EXPECT_THROW(ds->Post(), rtl::EDatabaseError) << "not in edit or insert mode";
}

TEST(DataSetTest, AbortInABeforeEventRefusesTheAction) {
  struct Case {
    const char* event;
    std::function<void(TDataSet&, TDataSetNotifyEvent)> install;
    std::function<void(TDataSet&)> act;
    TDataSetState stateAfter;
  };
  auto abort = [](TDataSet&) { throw rtl::EAbort(); };
  const std::vector<Case> cases = {
      {"BeforeInsert", [](TDataSet& ds, TDataSetNotifyEvent e) { ds.BeforeInsert = e; },
       [](TDataSet& ds) { ds.Append(); }, dsBrowse},
      {"BeforeEdit", [](TDataSet& ds, TDataSetNotifyEvent e) { ds.BeforeEdit = e; },
       [](TDataSet& ds) { ds.Edit(); }, dsBrowse},
      {"BeforePost",
       [](TDataSet& ds, TDataSetNotifyEvent e) {
         ds.BeforePost = e;
         // Post needs a pending change, so this case also starts an edit. The handler just
         // installed does not disturb that, as Edit and the field write do not fire BeforePost.
         ds.Edit();
         ds.FieldByName("NAME")->SetAsString("Refused");
       },
       [](TDataSet& ds) { ds.Post(); }, dsEdit},
      {"BeforeDelete", [](TDataSet& ds, TDataSetNotifyEvent e) { ds.BeforeDelete = e; },
       [](TDataSet& ds) { ds.Delete(); }, dsBrowse},
      {"BeforeScroll", [](TDataSet& ds, TDataSetNotifyEvent e) { ds.BeforeScroll = e; },
       [](TDataSet& ds) { ds.Next(); }, dsBrowse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EventLog after;
    auto ds = People(3);
    c.install(*ds, abort);
    // One handler serves all the After events, because the test needs to know only that none of
    // them fired.
    ds->AfterInsert = ds->AfterEdit = ds->AfterPost = ds->AfterDelete = ds->AfterScroll =
        [&](TDataSet&) { after.log.push_back("after"); };
    EXPECT_THROW(c.act(*ds), rtl::EAbort);
    EXPECT_EQ(ds->State(), c.stateAfter);
    EXPECT_TRUE(after.log.empty());
    EXPECT_EQ(ds->RecordsStored(), 3);
    // A refused Post keeps the edit open with its text intact; in the other cases the first
    // record, Tanaka, is still active.
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), c.stateAfter == dsEdit ? "Refused" : "Tanaka");
  }
}

TEST(DataSetTest, PostErrorRetriedWhenTheHandlerAnswersRetry) {
  auto ds = People(2);
  int failures = 1;
  ds->FailPost = [&] {
    // With failures at 1 the first call sees 1 and throws, and the second sees 0 and lets the post
    // through.
    if (failures-- > 0) throw rtl::EDatabaseError("record locked");
  };
  std::vector<std::string> handled;
  ds->OnPostError = [&](TDataSet&, rtl::EDatabaseError& e, TDataAction& action) {
    handled.push_back(e.Message());
    // This answer makes Post try again instead of letting the error out, so Post below returns
    // normally.
    action = daRetry;
  };
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(3);
  ds->FieldByName("NAME")->SetAsString("Retried");
  ds->Post();
  EXPECT_EQ(handled, std::vector<std::string>{"record locked"});
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordsStored(), 3);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Retried");
}

TEST(DataSetTest, ErrorActionsOfEditPostAndDelete) {
  struct Case {
    const char* step;
    TDataAction answer;
    bool expectAbort;  // else the database error itself
  };
  for (const Case& c : {Case{"edit", daFail, false}, Case{"edit", daAbort, true},
                        Case{"post", daFail, false}, Case{"post", daAbort, true},
                        Case{"delete", daFail, false}, Case{"delete", daAbort, true}}) {
    SCOPED_TRACE(std::string(c.step) + (c.answer == daFail ? " fail" : " abort"));
    auto ds = People(2);
    auto fail = [] { throw rtl::EDatabaseError("refused by storage"); };
    int calls = 0;
    // The answer decides what the caller sees: daFail passes on the database error, and daAbort
    // turns it into EAbort. Neither tries again, hence the single call expected below.
    auto handler = [&](TDataSet&, rtl::EDatabaseError&, TDataAction& action) {
      ++calls;
      action = c.answer;
    };
    std::string step = c.step;
    // The failing step is wrapped in act so that its preparation, such as the Edit before a Post,
    // runs outside EXPECT_THROW and cannot satisfy it by accident.
    std::function<void()> act;
    if (step == "edit") {
      ds->FailEdit = fail;
      ds->OnEditError = handler;
      act = [&] { ds->Edit(); };
    } else if (step == "post") {
      ds->FailPost = fail;
      ds->OnPostError = handler;
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString("Kept");
      act = [&] { ds->Post(); };
    } else {
      ds->FailDelete = fail;
      ds->OnDeleteError = handler;
      act = [&] { ds->Delete(); };
    }
    if (c.expectAbort) EXPECT_THROW(act(), rtl::EAbort);
    else EXPECT_THROW(act(), rtl::EDatabaseError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds->RecordsStored(), 2);
    // After a failed Post the dataset stays in dsEdit, so the user's change is still there to
    // correct or cancel; a failed Edit or Delete leaves it in dsBrowse.
    EXPECT_EQ(ds->State(), step == "post" ? dsEdit : dsBrowse) << "the failed step changed nothing";
  }
}

TEST(DataSetTest, RequiredFieldsAreCheckedInsideTheErrorLoop) {
  MemoryDataSet ds({{"ID", ftInteger, 0, true}, {"NAME", ftString, 10}});
  ds.Open();
  std::string seen;
  // The handler can mend the record only because the required-field check runs inside the loop
  // that asks it. The retry checks again, finds ID 7 and stores the record; a check made before
  // the loop would throw straight out of Post.
  ds.OnPostError = [&](TDataSet& d, rtl::EDatabaseError& e, TDataAction& action) {
    seen = e.Message();
    d.FieldByName("ID")->SetAsInteger(7);  // mend the record and try again
    action = daRetry;
  };
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("No id");
  ds.Post();
  EXPECT_EQ(seen, "Field 'ID' must have a value");
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);
  EXPECT_EQ(ds.RecordsStored(), 1);
}

TEST(DataSetTest, EditingKeepsOldValuesAndCancelRestores) {
  auto ds = People(3);
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Changed");
  // OldValue reads the record as it was before the edit, while the field itself already gives the
  // new text.
  EXPECT_EQ(ds->FieldByName("NAME")->OldValue(), Variant("Suzuki"));
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Changed");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Suzuki");

  // A cancelled insert returns to the record it was inserted before.
  ds->Insert();
  ds->FieldByName("NAME")->SetAsString("Ghost");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Suzuki");
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"Tanaka", "Suzuki", "Sato"}));

  // Insert goes before the active record, Append after the last.
  ds->First();
  ds->Next();
  ds->Insert();
  ds->FieldByName("NAME")->SetAsString("Inserted");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Inserted");
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("Appended");
  ds->Post();
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"Tanaka", "Inserted", "Suzuki", "Sato", "Appended"}));

  // Closing with a pending edit discards it.
  ds->First();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Lost");
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Tanaka");

  // Deleting the last record shows the new last one.
  ds->Last();
  // The active record here is Appended, and no record follows it, so the dataset falls back to
  // Sato.
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "Sato");
  // Being moved to the last record by a delete is not the same as trying to go past it, so Eof
  // stays false.
  EXPECT_FALSE(ds->Eof());
}

TEST(DataSetTest, InsertIntoAnEmptyDatasetAndDeleteToEmpty) {
  MemoryDataSet ds({{"ID", ftInteger}, {"NAME", ftString, 10}});
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  ds.Edit();  // on an empty dataset, Edit inserts
  EXPECT_EQ(ds.State(), dsInsert);
  // Nothing was stored by the insert that Edit began, so the dataset must be empty again.
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  EXPECT_FALSE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  // With no active record there is nothing to delete, and the call raises an error rather than
  // doing nothing.
  EXPECT_THROW(ds.Delete(), rtl::EDatabaseError);
}

TEST(DataSetTest, ReadOnlyDatasetRefusesChanges) {
  auto ds = People(2);
  ds->readOnly = true;
  EXPECT_THROW(ds->Edit(), rtl::EDatabaseError);
  EXPECT_THROW(ds->Append(), rtl::EDatabaseError);
  EXPECT_THROW(ds->Delete(), rtl::EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->readOnly = false;
  // A read-only field does not stop the dataset from entering edit mode; the refusal comes when
  // that field is written.
  ds->FieldByName("NAME")->SetReadOnly(true);
  ds->Edit();
  EXPECT_THROW(ds->FieldByName("NAME")->SetAsString("x"), rtl::EDatabaseError);
}

// A data link that sees a window of several rows, as a grid does.
class GridLink : public TDataLink {
 public:
  int changes = 0;
  // One entry for each scroll notification. Zero means that the active row moved inside the window
  // and the rows themselves stayed.
  std::vector<int> scrolls;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int distance) override { scrolls.push_back(distance); }
};

TEST(DataSetTest, NavigationOverTheBufferRing) {
  auto ds = People(10);
  TDataSource source;
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(4);
  ds->First();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(grid.RecordCount(), 4);
  EXPECT_EQ(grid.ActiveRecord(), 0);

  // Walk forward: the window slides once the active row reaches its bottom.
  for (int i = 1; i <= 9; ++i) {
    // With four rows in the window, steps 1 to 3 move the active row from 0 to 3 and scroll by 0.
    // From step 4 on it stays at row 3 and the window slides by one record each time, which gives
    // the three zeros and six ones checked below.
    ds->Next();
    EXPECT_EQ(ds->RecNo(), i + 1);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), i + 1);
    EXPECT_EQ(grid.ActiveRecord(), std::min(i, 3));
    EXPECT_EQ(grid.RecordCount(), 4);
  }
  EXPECT_EQ(grid.scrolls, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1})) << "rows the grid must scroll";
  EXPECT_FALSE(ds->Eof());
  // Standing on record 10 is not yet Eof; it becomes true only when Next finds no further record,
  // and the active record stays 10.
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);

  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 7);
  // MoveBy returns the distance really covered: from record 7 only six steps back are possible, so
  // asking for 100 gives -6.
  EXPECT_EQ(ds->MoveBy(-100), -6);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);

  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
  // Last fills the window with records 7 to 10, so the active one is on the bottom row.
  EXPECT_EQ(grid.ActiveRecord(), 3);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 9);
  EXPECT_EQ(ds->RecordCount(), 10);

  // Bookmarks take the dataset back to a record wherever the ring stands.
  ds->MoveBy(-4);
  TBookmark five = ds->GetBookmark();
  ds->First();
  TBookmark one = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(one, five), -1);
  EXPECT_EQ(ds->CompareBookmarks(five, five), 0);
  // An empty bookmark sorts after a real one.
  EXPECT_EQ(ds->CompareBookmarks(TBookmark{}, five), 1);
  ds->GotoBookmark(five);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(ds->BookmarkValid(five));
  // The record that follows takes the deleted one's place, so 6 becomes active, and the bookmark
  // to 5 no longer leads anywhere.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(five));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 6);

  // Shrinking the window keeps the active record.
  grid.SetBufferCount(1);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 6);
  EXPECT_EQ(grid.RecordCount(), 1);
}

TEST(DataSetTest, DisableControlsHoldsNotificationsBack) {
  auto ds = People(4);
  TDataSource source;
  source.SetDataSet(ds.get());
  int changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  ds->DisableControls();
  // Calls nest: two disables need two enables, so the first EnableControls below still reports
  // nothing.
  ds->DisableControls();
  ds->Next();
  ds->Next();
  ds->EnableControls();
  EXPECT_EQ(changes, 0);
  // The two moves made meanwhile are reported together as one change, not replayed one by one.
  ds->EnableControls();
  EXPECT_EQ(changes, 1) << "one catch-up notification";
  // With the controls enabled again, a move is reported at once, which brings the count from 1 to
  // 2.
  ds->Next();
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace db
