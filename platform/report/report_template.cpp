// Loading a report template from JSON. One file holds one template:
//
//   { "Name": "ledger",                                 (used in error messages)
//     "Pages": [ {
//       "Name": "Page1", "SubReport": false,           (a sub-report page prints only
//                                                        inside the band of its sub-report)
//       "PaperSize": 9 | 8 | 256,                       (A4, A3, custom)
//       "PaperWidth": 210, "PaperHeight": 297,          (mm, portrait sense; custom sizes)
//       "Orientation": "Portrait" | "Landscape",
//       "Margins": [left, right, top, bottom],          (mm)
//       "Columns": 2, "ColumnWidth": 85,                (page columns, mm)
//       "ColumnPositions": [0, 33, 66],                 (mm from the left margin)
//       "Font": font,                                   (default of its bands)
//       "Bands": [ {
//         "Type": "ReportTitle" | "PageHeader" | "Header" | "GroupHeader" | "MasterData"
//               | "DetailData" | "GroupFooter" | "Footer" | "Child" | "ReportSummary"
//               | "PageFooter",
//         "Name": "MasterData1", "Height": mm, "Font": font (default: the page's),
//         "DataSet": "frxDBDataset1", "RowCount": 1, "Condition": "<ds.\"SNo1\">",
//         "Stretched", "StartNewPage", "ReprintOnNewPage", "KeepTogether", "Visible": bool,
//         "Child": "Child1", "OnBeforePrint": "hook name", "OnAfterPrint": "hook name",
//         "Objects": [ {
//           "Type": "Memo" | "SysMemo" | "Rectangle" | "Ellipse" | "Line" | "Picture"
//                 | "SubReport",
//           "Name", "Left", "Top", "Width", "Height" (mm), "Visible",
//           "Text": "text" or ["line", "line"],
//           "DataSet", "DataField", "DisplayFormat", "HideZeros", "SuppressRepeated",
//           "Font": font (without it a memo follows its band's font),
//           "Color": colour, "Frame": "All" | ["Left", "Top", "Right", "Bottom"],
//           "FrameWidth": units, "FrameColor": colour, "LineWidth": units,
//           "HAlign": "Left" | "Center" | "Right", "VAlign": "Top" | "Center" | "Bottom",
//           "GapX", "GapY" (units), "WordWrap",
//           "Stretch": "None" | "Actual" | "MaxHeight",
//           "Page": "sub-report page name", "OnBeforePrint", "OnAfterPrint" } ] } ] } ] }
//
//   A cross-tab object ("Type": "CrossView") has instead of a memo's keys:
//     "DataSet", "RowFields" and "ColumnFields": [ { "Name": "科目名",
//     "Sort": "None" | "Ascending" } ], "CellField", "MaxWidth" (report units, as the
//     design gives it; 0 no limit), and its memos "Corner": memo, "Cells": [memo],
//     "RowHeaders" and "ColumnHeaders": [memo, ...] (one per field, in order), each
//     with a memo's keys (a memo keeps its own font).
//
//   font   := { "Name": "ＭＳ 明朝", "Size": points | "Height": pixels, "Bold", "Italic",
//              "Color": colour }
//   colour := "clWhite" (and the other standard names) | "$00BBGGRR" | integer
//
// Invariants after loading: every band belongs to one page and every object to one
// band; lengths are report units (Trunc(mm × 3.7795)). Unknown keys are ignored; a key
// of the wrong type or out of range is an error naming the template and the object.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>

#include "platform/report/report.h"
#include "platform/rtl/strings.h"

namespace report {
namespace {

// Turns a JSON template into the pages, bands and objects of a TReport. The three public loaders
// meet in LoadFromJson, which empties the report, runs a Loader over the text and empties it again
// if anything throws, so a failed load never leaves half a report. Loader works from the outside
// in, creating each element in the report before filling it, because bands start from their page's
// font and memos from their band's. Values pass through small typed readers that fall back to a
// default for a missing key and report a bad one through Fail. Cross-tabs take their own path but
// share the memo properties.
constexpr qint64 kMaxTemplateBytes = 16 * 1024 * 1024;
// Upper bound for lengths in millimetres. At 5000 mm a length is still only 18,897 report units.
constexpr double kMaxMm = 5000;

// Serves a single load: it writes straight into the report it refers to and keeps the counter for
// generated names, so one instance should not be reused for a second template.
class Loader {
 public:
  Loader(TReport& report, std::string origin) : r_(report), origin_(std::move(origin)) {}

  // Checks the outer shape of the document, then hands each page on in file order. Errors here
  // have no object to name, so they pass an empty one to Fail.
  void Load(const QByteArray& bytes) {
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError)
      Fail("", err.errorString().toStdString() + " at offset " + std::to_string(err.offset));
    if (!doc.isObject()) Fail("", "the template is not a JSON object");
    QJsonObject root = doc.object();
    // Read before anything else so that later errors carry the template's own name. Without a
    // "Name" the report is called after its origin.
    r_.Name = Str(root, "Name", "", origin_);
    QJsonValue pages = root.value("Pages");
    // The page list is required, unlike "Bands" and "Objects", which may be left out. An empty
    // list is accepted and gives a report without pages.
    if (!pages.isArray()) Fail("", "\"Pages\" must be a list");
    for (const QJsonValue& p : pages.toArray()) LoadPage(p);
  }

 private:
  // Ends the load by throwing, so a reader that returns a value can finish with a call to it and
  // needs no return after it. Until the report has a name, the message shows the origin instead.
  [[noreturn]] void Fail(const std::string& who, const std::string& what) {
    std::string where = r_.Name.empty() ? origin_ : r_.Name;
    throw EReportError("レポート「" + where + "」" + (who.empty() ? "" : "、オブジェクト「" + who + "」") + ": " + what);
  }

  // Missing and null both give the default, while an empty string counts as a value. An array is
  // joined with line breaks, so ["a", "b"] becomes "a", a line break and "b".
  std::string Str(const QJsonObject& o, const char* key, const std::string& who, const std::string& def = "") {
    QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return def;
    if (v.isArray()) {  // a text given as its lines
      std::string out;
      for (const QJsonValue& line : v.toArray()) {
        if (!line.isString()) Fail(who, std::string("\"") + key + "\" must be text");
        if (!out.empty()) out += "\n";
        out += line.toString().toStdString();
      }
      return out;
    }
    if (!v.isString()) Fail(who, std::string("\"") + key + "\" must be text");
    return v.toString().toStdString();
  }
  // Both bounds are inclusive. The default is returned without being checked against them, so the
  // caller must pass one that makes sense.
  double Num(const QJsonObject& o, const char* key, const std::string& who, double def, double lo, double hi) {
    QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return def;
    if (!v.isDouble()) Fail(who, std::string("\"") + key + "\" must be a number");
    double d = v.toDouble();
    if (!std::isfinite(d) || d < lo || d > hi) Fail(who, std::string("\"") + key + "\" is out of range");
    return d;
  }
  // The default is already in report units and is returned as it is; only a value from the
  // template is converted, 10 mm becoming 37 units. That is why the key is tested here before Num
  // is called. Negative lengths pass, and callers that cannot use them check for themselves.
  double Mm(const QJsonObject& o, const char* key, const std::string& who, double defUnits) {
    QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return defUnits;
    return MmToUnits(Num(o, key, who, 0, -kMaxMm, kMaxMm));
  }
  // Strict about the type: 0, 1 or "true" in the template is an error, not a truth value.
  bool Bool(const QJsonObject& o, const char* key, const std::string& who, bool def) {
    QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return def;
    if (!v.isBool()) Fail(who, std::string("\"") + key + "\" must be true or false");
    return v.toBool();
  }

  // Accepts a number as it stands, then tries the text as a colour name without regard to case,
  // and last as "$" and hexadecimal digits. Text that fits none of these is an error, never the
  // default.
  TColor Colour(const QJsonObject& o, const char* key, const std::string& who, TColor def) {
    QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return def;
    if (v.isDouble()) return static_cast<TColor>(v.toDouble());
    if (!v.isString()) Fail(who, std::string("\"") + key + "\" must be a colour");
    std::string s = v.toString().toStdString();
    static const std::pair<const char*, TColor> names[] = {
        {"clBlack", ui::clBlack}, {"clWhite", ui::clWhite}, {"clNone", ui::clNone},
        {"clRed", ui::clRed}, {"clBlue", ui::clBlue}, {"clGreen", ui::clGreen},
        {"clGray", ui::clGray}, {"clSilver", ui::clSilver}, {"clYellow", ui::clYellow},
        {"clNavy", ui::clNavy}, {"clMaroon", ui::clMaroon}, {"clTransparent", ui::clNone}};
    for (const auto& [name, value] : names)
      if (rtl::SameText(s, name)) return value;
    // At most eight digits after the "$", so the value fits in 32 bits. "$000000FF" gives 255,
    // which is red, since red is the lowest byte.
    if (s.size() > 1 && s.size() <= 9 && s[0] == '$') {
      try {
        size_t used = 0;
        unsigned long value = std::stoul(s.substr(1), &used, 16);
        // The number has to use up the whole text; "$12G" stops after two digits and is refused.
        if (used == s.size() - 1) return static_cast<TColor>(value);
      } catch (const std::exception&) {
      }
    }
    Fail(who, "unknown colour \"" + s + "\"");
  }

  // Starts from def, so a partial font such as {"Bold": true} changes only that property and takes
  // name, size and colour from the page or band.
  TReportFont Font(const QJsonValue& v, const std::string& who, const TReportFont& def) {
    if (!v.isObject()) Fail(who, "\"Font\" must be an object");
    QJsonObject o = v.toObject();
    TReportFont f = def;
    f.Name = Str(o, "Name", who, def.Name);
    if (o.contains("Height")) f.SetPixels(Num(o, "Height", who, 12, 1, 1000));
    // Falls back to f.Size and not def.Size, because the line above may just have set it from
    // pixels. When both keys are given, "Size" wins.
    f.Size = Num(o, "Size", who, f.Size, 1, 1000);
    f.Bold = Bool(o, "Bold", who, def.Bold);
    f.Italic = Bool(o, "Italic", who, def.Italic);
    f.Color = Colour(o, "Color", who, def.Color);
    return f;
  }

  void LoadPage(const QJsonValue& value) {
    if (!value.isObject()) Fail("", "a page must be an object");
    QJsonObject o = value.toObject();
    // The number is taken before the page is added, so an unnamed first page becomes "Page1".
    std::string name = Str(o, "Name", "", "Page" + std::to_string(r_.Pages().size() + 1));
    TReportPage& p = r_.AddPage(name);
    p.IsSubReport = Bool(o, "SubReport", name, false);
    int code = static_cast<int>(Num(o, "PaperSize", name, 9, 0, 1000));
    // Has to come before the width and height, which use the page's current size as their default.
    // A known paper code thus needs no measurements, and explicit ones override it.
    p.SetPaperSize(code);
    p.PaperWidth = Num(o, "PaperWidth", name, p.PaperWidth, 10, kMaxMm);
    p.PaperHeight = Num(o, "PaperHeight", name, p.PaperHeight, 10, kMaxMm);
    std::string orient = Str(o, "Orientation", name, "Portrait");
    // Only the flag changes; the width and height are not swapped here.
    if (rtl::SameText(orient, "Landscape")) p.Landscape = true;
    else if (!rtl::SameText(orient, "Portrait")) Fail(name, "unknown orientation \"" + orient + "\"");
    if (o.contains("Margins")) {
      QJsonArray m = o.value("Margins").toArray();
      // Margins are given all four or not at all. A value that is not a list reads as an empty one
      // and fails this check too.
      if (m.size() != 4) Fail(name, "\"Margins\" must list left, right, top and bottom");
      double v[4];
      for (int i = 0; i < 4; ++i) {
        if (!m[i].isDouble() || m[i].toDouble() < 0 || m[i].toDouble() > kMaxMm)
          Fail(name, "\"Margins\" must be lengths");
        v[i] = m[i].toDouble();
      }
      // The order in the list is left, right, top, bottom, which differs from the clockwise order
      // used for frames.
      p.LeftMargin = v[0], p.RightMargin = v[1], p.TopMargin = v[2], p.BottomMargin = v[3];
    }
    p.Columns = static_cast<int>(Num(o, "Columns", name, 1, 1, 100));
    p.ColumnWidth = Num(o, "ColumnWidth", name, 0, 0, kMaxMm);
    if (o.contains("ColumnPositions")) {
      for (const QJsonValue& c : o.value("ColumnPositions").toArray()) {
        if (!c.isDouble() || c.toDouble() < 0 || c.toDouble() > kMaxMm) Fail(name, "\"ColumnPositions\" must be lengths");
        p.ColumnPositions.push_back(c.toDouble());
      }
      if (p.ColumnPositions.size() > 100) Fail(name, "too many columns");
      // The positions alone are enough to set the number of columns: six positions without
      // "Columns" give max(1, 6) = 6. A larger "Columns" value is kept.
      p.Columns = std::max<int>(p.Columns, static_cast<int>(p.ColumnPositions.size()));
    }
    // Must be done before the bands are loaded, since each band copies or extends this font.
    if (o.contains("Font")) p.Font = Font(o.value("Font"), name, p.Font);
    p.Visible = Bool(o, "Visible", name, true);
    QJsonValue bands = o.value("Bands");
    if (!bands.isUndefined() && !bands.isArray()) Fail(name, "\"Bands\" must be a list");
    for (const QJsonValue& b : bands.toArray()) LoadBand(p, b);
  }

  // Compares with BandTypeName, so templates use the same spelling as the rest of the report code,
  // in any case. A new band type has to be added to this list before a template can use it.
  TBandType BandType(const std::string& s, const std::string& who) {
    static const TBandType all[] = {
        TBandType::ReportTitle, TBandType::PageHeader, TBandType::Header, TBandType::MasterData,
        TBandType::DetailData, TBandType::GroupHeader, TBandType::GroupFooter, TBandType::Footer,
        TBandType::Child, TBandType::ReportSummary, TBandType::PageFooter};
    for (TBandType t : all)
      if (rtl::SameText(s, BandTypeName(t))) return t;
    Fail(who, "unknown band type \"" + s + "\"");
  }

  void LoadBand(TReportPage& page, const QJsonValue& value) {
    if (!value.isObject()) Fail(page.Name, "a band must be an object");
    QJsonObject o = value.toObject();
    // Until the band's own name is known, errors are reported against its page.
    std::string name = Str(o, "Name", page.Name);
    TBandType type = BandType(Str(o, "Type", name), name.empty() ? page.Name : name);
    // Generated names join the type and a counter shared with unnamed objects. A first unnamed
    // band might be "MasterData1", and an unnamed object in it "MasterData1_2".
    if (name.empty()) name = std::string(BandTypeName(type)) + std::to_string(++unnamed_);
    TReportBand& b = r_.AddBand(page, type, name);
    b.Height = Mm(o, "Height", name, 0);
    // Mm lets negative lengths through, but a band's height cannot be one.
    if (b.Height < 0) Fail(name, "\"Height\" is out of range");
    b.Font = o.contains("Font") ? Font(o.value("Font"), name, page.Font) : page.Font;
    b.Stretched = Bool(o, "Stretched", name, false);
    b.StartNewPage = Bool(o, "StartNewPage", name, false);
    b.ReprintOnNewPage = Bool(o, "ReprintOnNewPage", name, false);
    b.KeepTogether = Bool(o, "KeepTogether", name, false);
    b.Visible = Bool(o, "Visible", name, true);
    b.DataSet = Str(o, "DataSet", name);
    // Defaults to one row; 0 is allowed as well.
    b.RowCount = static_cast<int>(Num(o, "RowCount", name, 1, 0, 100000));
    b.Condition = Str(o, "Condition", name);
    // Stored as a name only, as are the data set and the hooks. Nothing is looked up while
    // loading, so a band may name a child that comes later in the file.
    b.Child = Str(o, "Child", name);
    b.OnBeforePrint = Str(o, "OnBeforePrint", name);
    b.OnAfterPrint = Str(o, "OnAfterPrint", name);
    QJsonValue objects = o.value("Objects");
    if (!objects.isUndefined() && !objects.isArray()) Fail(name, "\"Objects\" must be a list");
    // Comes last because objects read the finished band, above all its font.
    for (const QJsonValue& ob : objects.toArray()) LoadObject(b, ob);
  }

  // "Shape" is accepted as a second name for a rectangle.
  TObjectKind Kind(const std::string& s, const std::string& who) {
    static const std::pair<const char*, TObjectKind> kinds[] = {
        {"Memo", TObjectKind::Memo}, {"SysMemo", TObjectKind::SysMemo},
        {"Rectangle", TObjectKind::Rectangle}, {"Shape", TObjectKind::Rectangle},
        {"Ellipse", TObjectKind::Ellipse}, {"Line", TObjectKind::Line},
        {"Picture", TObjectKind::Picture}, {"SubReport", TObjectKind::SubReport},
        {"CrossView", TObjectKind::CrossView}};
    for (const auto& [n, k] : kinds)
      if (rtl::SameText(s, n)) return k;
    Fail(who, "unknown object type \"" + s + "\"");
  }

  // Looks a word up in a table of names and values, ignoring case. A missing key keeps def, but a
  // word that is present and not in the table is an error. The table's size N is deduced from the
  // array, so adding an entry needs no other change.
  template <typename E, size_t N>
  E Choice(const QJsonObject& o, const char* key, const std::string& who, const std::pair<const char*, E> (&items)[N], E def) {
    if (!o.contains(key)) return def;
    std::string s = Str(o, key, who);
    for (const auto& [n, v] : items)
      if (rtl::SameText(s, n)) return v;
    Fail(who, std::string("unknown ") + key + " \"" + s + "\"");
  }

  void LoadObject(TReportBand& band, const QJsonValue& value) {
    if (!value.isObject()) Fail(band.Name, "an object must be a JSON object");
    QJsonObject o = value.toObject();
    std::string name = Str(o, "Name", band.Name);
    // An object without a "Type" is a memo. As the name may still be empty at this point, errors
    // then go to the band.
    TObjectKind kind = Kind(Str(o, "Type", name.empty() ? band.Name : name, "Memo"), name.empty() ? band.Name : name);
    if (name.empty()) name = band.Name + "_" + std::to_string(++unnamed_);
    // Branches off before AddObject, because a cross-tab is created through AddCrossView and must
    // not leave an ordinary object behind as well.
    if (kind == TObjectKind::CrossView) {
      LoadCrossView(band, o, name);
      return;
    }
    TReportObject& ob = r_.AddObject(band, kind, name);
    // Set before LoadProperties, which uses it to decide where the font comes from.
    ob.ParentFont = !o.contains("Font");
    LoadProperties(ob, o, band);
  }

  // The properties of an object; a key that is missing keeps the object's value.
  void LoadProperties(TReportObject& ob, const QJsonObject& o, const TReportBand& band) {
    // Each reader gets the object's current value as its default. The same code therefore serves
    // new objects and cross-tab memos that already have values of their own.
    const std::string& name = ob.Name;
    TObjectKind kind = ob.Kind;
    ob.Left = Mm(o, "Left", name, ob.Left);
    ob.Top = Mm(o, "Top", name, ob.Top);
    ob.Width = Mm(o, "Width", name, ob.Width);
    ob.Height = Mm(o, "Height", name, ob.Height);
    // Lines may have a negative width or height, which lets them run up or to the left from their
    // start.
    if (kind != TObjectKind::Line && (ob.Width < 0 || ob.Height < 0)) Fail(name, "negative size");
    ob.Visible = Bool(o, "Visible", name, ob.Visible);
    ob.Text = Str(o, "Text", name, ob.Text);
    ob.DataSet = Str(o, "DataSet", name, ob.DataSet);
    ob.DataField = Str(o, "DataField", name, ob.DataField);
    ob.DisplayFormat = Str(o, "DisplayFormat", name, ob.DisplayFormat);
    ob.HideZeros = Bool(o, "HideZeros", name, ob.HideZeros);
    ob.SuppressRepeated = Bool(o, "SuppressRepeated", name, ob.SuppressRepeated);
    // Three cases: a memo that follows its band copies the band's font, one with a "Font" key
    // extends it, and any other keeps the font it has. The last case arises for cross-tab memos,
    // whose ParentFont is false even without the key.
    ob.Font = ob.ParentFont ? band.Font : o.contains("Font") ? Font(o.value("Font"), name, band.Font) : ob.Font;
    ob.Color = Colour(o, "Color", name, ob.Color);
    if (o.contains("Frame")) {
      QJsonValue f = o.value("Frame");
      // All sides are cleared first, so the template states the full set: ["Left"] leaves only the
      // left side, and "None" or an empty list leaves no frame. Without the key the existing sides
      // stay.
      ob.Frame.Left = ob.Frame.Top = ob.Frame.Right = ob.Frame.Bottom = false;
      if (f.isString() && rtl::SameText(f.toString().toStdString(), "All")) {
        ob.Frame.Left = ob.Frame.Top = ob.Frame.Right = ob.Frame.Bottom = true;
      } else if (f.isArray()) {
        for (const QJsonValue& side : f.toArray()) {
          std::string s = side.toString().toStdString();
          if (rtl::SameText(s, "Left")) ob.Frame.Left = true;
          else if (rtl::SameText(s, "Top")) ob.Frame.Top = true;
          else if (rtl::SameText(s, "Right")) ob.Frame.Right = true;
          else if (rtl::SameText(s, "Bottom")) ob.Frame.Bottom = true;
          else Fail(name, "unknown frame side \"" + s + "\"");
        }
      } else if (!(f.isString() && rtl::SameText(f.toString().toStdString(), "None"))) {
        Fail(name, "\"Frame\" must be \"All\", \"None\" or a list of sides");
      }
    }
    // Frame and line widths, and the gaps below, are plain numbers in report units and do not go
    // through the millimetre conversion.
    ob.Frame.Width = Num(o, "FrameWidth", name, ob.Frame.Width, 0, 100);
    ob.Frame.Color = Colour(o, "FrameColor", name, ob.Frame.Color);
    ob.LineWidth = Num(o, "LineWidth", name, ob.LineWidth, 0, 100);
    static const std::pair<const char*, THAlign> hs[] = {
        {"Left", THAlign::Left}, {"Center", THAlign::Center}, {"Right", THAlign::Right}};
    static const std::pair<const char*, TVAlign> vs[] = {
        {"Top", TVAlign::Top}, {"Center", TVAlign::Center}, {"Bottom", TVAlign::Bottom}};
    static const std::pair<const char*, TStretchMode> ss[] = {
        {"None", TStretchMode::None}, {"Actual", TStretchMode::Actual}, {"MaxHeight", TStretchMode::MaxHeight}};
    ob.HAlign = Choice(o, "HAlign", name, hs, ob.HAlign);
    ob.VAlign = Choice(o, "VAlign", name, vs, ob.VAlign);
    ob.StretchMode = Choice(o, "Stretch", name, ss, ob.StretchMode);
    ob.GapX = Num(o, "GapX", name, ob.GapX, 0, 1000);
    ob.GapY = Num(o, "GapY", name, ob.GapY, 0, 1000);
    ob.WordWrap = Bool(o, "WordWrap", name, ob.WordWrap);
    // Only the page's name is kept, so the sub-report page may be defined later in the template.
    ob.SubPage = Str(o, "Page", name, ob.SubPage);
    ob.OnBeforePrint = Str(o, "OnBeforePrint", name, ob.OnBeforePrint);
    ob.OnAfterPrint = Str(o, "OnAfterPrint", name, ob.OnAfterPrint);
  }

  // Reads the row or column fields of a cross-tab, at most 16. Their order matters, because header
  // memos are matched to fields by position. A missing key gives no fields.
  std::vector<TCrossField> CrossFields(const QJsonObject& o, const char* key, const std::string& who) {
    std::vector<TCrossField> out;
    QJsonValue v = o.value(key);
    if (v.isUndefined()) return out;
    if (!v.isArray() || v.toArray().size() > 16) Fail(who, std::string("\"") + key + "\" must be a list of fields");
    static const std::pair<const char*, TCrossSort> sorts[] = {{"None", TCrossSort::None},
                                                               {"Ascending", TCrossSort::Ascending}};
    for (const QJsonValue& f : v.toArray()) {
      if (!f.isObject()) Fail(who, std::string("\"") + key + "\" must be a list of fields");
      TCrossField field;
      field.Name = Str(f.toObject(), "Name", who);
      if (field.Name.empty()) Fail(who, std::string("a field of \"") + key + "\" has no name");
      field.Sort = Choice(f.toObject(), "Sort", who, sorts, TCrossSort::None);
      out.push_back(field);
    }
    return out;
  }

  // The memos of a cross-tab, given in the order of their fields.
  void CrossMemos(const QJsonObject& o, const char* key, const std::string& who, const TReportBand& band,
                  size_t count, const std::function<TReportObject&(int)>& memo) {
    // Fills existing memos in place: memo returns the one at a given index, and its properties are
    // overwritten from the list entry with the same position.
    QJsonValue v = o.value(key);
    if (v.isUndefined()) return;
    // The limit keeps the index passed to memo within the existing fields. A shorter list is fine;
    // the remaining memos keep their values.
    if (!v.isArray() || static_cast<size_t>(v.toArray().size()) > count)
      Fail(who, std::string("\"") + key + "\" must list at most one memo per field");
    int i = 0;
    for (const QJsonValue& m : v.toArray()) {
      if (!m.isObject()) Fail(who, std::string("\"") + key + "\" must list objects");
      LoadProperties(memo(i++), m.toObject(), band);
    }
  }

  void LoadCrossView(TReportBand& band, const QJsonObject& o, const std::string& name) {
    TCrossView& cv = r_.AddCrossView(band, name);
    // The cross-tab's position, size and visibility live on a placement object of its own, apart
    // from the memos that describe its cells.
    TReportObject& place = cv.Placement();
    place.Left = Mm(o, "Left", name, 0);
    place.Top = Mm(o, "Top", name, 0);
    place.Width = Mm(o, "Width", name, 0);
    place.Height = Mm(o, "Height", name, 0);
    place.Visible = Bool(o, "Visible", name, true);
    cv.DataSet = Str(o, "DataSet", name);
    // Both field lists must be set before any header is touched, since the loops and limits below
    // take their counts from them.
    cv.SetRowFields(CrossFields(o, "RowFields", name));
    cv.SetColumnFields(CrossFields(o, "ColumnFields", name));
    cv.CellField = Str(o, "CellField", name);
    cv.MaxWidth = Num(o, "MaxWidth", name, cv.MaxWidth, 0, 100000);
    // Marks the corner, cell and header memos as having their own font. Otherwise LoadProperties
    // would replace the font with the band's whenever a memo has no "Font" key.
    for (TReportObject* m : {&cv.Corner(), &cv.Cell(0)}) m->ParentFont = false;
    for (size_t i = 0; i < cv.RowFields().size(); ++i) cv.RowHeader(static_cast<int>(i)).ParentFont = false;
    for (size_t i = 0; i < cv.ColumnFields().size(); ++i) cv.ColumnHeader(static_cast<int>(i)).ParentFont = false;
    if (o.contains("Corner")) {
      if (!o.value("Corner").isObject()) Fail(name, "\"Corner\" must be an object");
      LoadProperties(cv.Corner(), o.value("Corner").toObject(), band);
    }
    // The limit of 1 means a template can describe a single cell memo, the one at index 0.
    CrossMemos(o, "Cells", name, band, 1, [&](int i) -> TReportObject& { return cv.Cell(i); });
    CrossMemos(o, "RowHeaders", name, band, cv.RowFields().size(),
               [&](int i) -> TReportObject& { return cv.RowHeader(i); });
    CrossMemos(o, "ColumnHeaders", name, band, cv.ColumnFields().size(),
               [&](int i) -> TReportObject& { return cv.ColumnHeader(i); });
  }

  // The report being filled. It is not owned, and it has already been emptied when Load begins.
  TReport& r_;
  std::string origin_;
  // Shared by bands and objects across all pages, so no two generated names get the same number.
  int unnamed_ = 0;
};

}  // namespace

// Replaces whatever the report held before. The origin is a path or resource name and serves only
// for messages and as the fallback name.
void TReport::LoadFromJson(const std::string& json, const std::string& origin) {
  Clear();
  try {
    Loader(*this, origin).Load(QByteArray::fromStdString(json));
  } catch (...) {
    // Removes the pages and bands added before the error, then passes the same exception on to the
    // caller.
    Clear();
    throw;
  }
}

void TReport::LoadFromFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EReportError("レポートファイル「" + path + "」を開けません。");
  // Checked before reading, so an oversized file is never brought into memory. A file of exactly
  // 16 MiB still passes.
  if (file.size() > kMaxTemplateBytes) throw EReportError("レポートファイル「" + path + "」が大きすぎます。");
  LoadFromJson(file.readAll().toStdString(), path);
}

void TReport::LoadFromResource(const std::string& name) {
  // A name that starts with ":" is taken as a complete resource path. Any other is looked up among
  // the compiled-in templates, so "ledger" becomes ":/report/ledger.json".
  std::string path = !name.empty() && name[0] == ':' ? name : ":/report/" + name + ".json";
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EReportError("レポート「" + name + "」の様式がありません。");
  // Passes the name as the caller gave it, not the path built from it, so early error messages
  // show the familiar name.
  LoadFromJson(file.readAll().toStdString(), name);
}

}  // namespace report
