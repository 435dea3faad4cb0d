// String lists and streams.
#include <gtest/gtest.h>

#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"
#include "testing/temp_dir.h"

namespace db {
namespace {

// Checks the text forms in both directions. SetText takes CR LF as one break, so the input gives
// four strings rather than five. Text ends each string with a line feed, including the last, which
// had none in the input.
TEST(StringsTest, TextForms) {
  TStringList list;
  list.SetText("one\r\ntwo\rthree\nfour");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[2], "three");
  EXPECT_EQ(list.Text(), "one\ntwo\nthree\nfour\n");

  struct Case {
    std::vector<std::string> items;
    std::string comma;
  };
  // Each row is written and then read back. Inner quotes are doubled, and an empty string is
  // written as a pair of quotes so that it still counts as an item on reading.
  const Case cases[] = {
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\"", ""}, "\"say \"\"hi\"\"\",\"\""},
      {{"x,y", "漢字"}, "\"x,y\",漢字"},
  };
  for (const Case& c : cases) {
    TStringList l;
    for (const auto& s : c.items) l.Add(s);
    EXPECT_EQ(l.CommaText(), c.comma);
    TStringList back;
    back.SetCommaText(c.comma);
    EXPECT_TRUE(back.Equals(l)) << c.comma;
  }
  TStringList fields;
  fields.SetDelimiter(';');
  // With strict splitting the blank inside the second field does not divide it, and the closing
  // delimiter yields a third, empty field.
  fields.SetStrictDelimiter(true);
  fields.SetDelimitedText("code;科目 名;");
  EXPECT_EQ(fields.Count(), 3);
  EXPECT_EQ(fields[1], "科目 名");
  EXPECT_EQ(fields[2], "");

  TStringList pairs;
  pairs.SetValue("Host", "127.0.0.1");
  pairs.SetValue("Port", "12005");
  EXPECT_EQ(pairs.Values("port"), "12005");
  EXPECT_EQ(pairs.Names(0), "Host");
  pairs.SetValue("Host", "");
  EXPECT_EQ(pairs.Count(), 1);
}

TEST(StringsTest, SortedListsAndChangeEvents) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.SetSorted(true);
  // "apple" meets "Apple" under the default dupIgnore and is dropped, so the first spelling stays.
  for (const char* s : {"pear", "Apple", "fig", "apple"}) list.Add(s);
  EXPECT_EQ(list.Count(), 3) << "duplicates ignored, compared without regard to case";
  EXPECT_EQ(list.CommaText(), "Apple,fig,pear");
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 1);
  // "grape" belongs between "fig" at 1 and "pear" at 2, so the insertion index is 2.
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 2);
  EXPECT_THROW(list.Insert(0, "x"), rtl::Exception);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add("PEAR"), rtl::Exception);
  changes = 0;
  list.BeginUpdate();
  list.Add("kiwi");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(list.Get(10), rtl::Exception);
}

TEST(StreamsTest, MemoryAndFileStreams) {
  testing_support::TempDir dir;
  const std::string path = dir.file("data.bin");
  {
    // The block ends the stream's life before the file is read again below.
    TFileStream f(path, fmCreate);
    const char bytes[] = "\xEF\xBB\xBFline 1\r\nline 2";
    // The size less one leaves out the terminating NUL: 3 mark bytes, 6 + 2 + 6 of text, 17 in
    // all.
    f.WriteBuffer(bytes, sizeof(bytes) - 1);
    EXPECT_EQ(f.Size(), 17);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.Size(), 17);
  char head[3];
  m.ReadBuffer(head, 3);
  EXPECT_EQ(m.Position(), 3);
  char rest[100];
  EXPECT_THROW(m.ReadBuffer(rest, sizeof rest), EReadError) << "only 14 bytes are left";

  TStringList lines;
  lines.LoadFromFile(path);  // the byte-order mark is not part of the text
  EXPECT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[0], "line 1");

  // Writing past the end extends a stream; SetSize cuts it.
  TMemoryStream s;
  s.Seek(4, soBeginning);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Bytes()[0], 0);
  // The position stood at 5 after the write, and cutting the stream pulls it back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);

  TStringStream copy;
  m.SetPosition(0);
  // A count of 0 copies the whole source. The mark is copied too, hence the substr(3) below.
  EXPECT_EQ(copy.CopyFrom(m, 0), 17);
  EXPECT_EQ(copy.DataString().substr(3), "line 1\r\nline 2");

  EXPECT_THROW(TFileStream(dir.file("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.file("no/such/dir/file"), fmCreate), EFCreateError);
}

}  // namespace
}  // namespace db
