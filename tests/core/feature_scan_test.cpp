/*
 * Checks which document features the scan counts, and that it leaves the tree as it was. Each test
 * is mostly a table of small body fragments with the counts they should give, and expectCounts
 * parses, scans and compares each row. Small helpers build the runs, alternate content and fields
 * that the tables share. The last test calls the scan directly, to start from a counter that is
 * nearly full.
 */
#include "tarnleaf/core/feature_scan.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "walk_fixture.h"

namespace tarnleaf::core {
namespace {

using testing::parseBody;

// The slots are written as plain numbers, so these tests also fix the layout of the counters.
// Slots 9 to 11 and 15 have no name here, but expectCounts still requires them to be 0.
constexpr std::size_t kTextBox = 0, kEquation = 1, kChart = 2, kSmartArt = 3, kShape = 4, kOle = 5,
                      kActiveX = 6, kAltChunk = 7, kTracked = 8, kRemoteImage = 12, kExternal = 13,
                      kDde = 14, kCommentRefs = 16;

struct ScanCase {
    std::string_view name;
    std::string input;
    std::vector<std::pair<std::size_t, std::uint32_t>> counts;  // every other slot stays 0
    std::vector<std::string> externalIds = {};
};

// Compares all the slots and not just the listed ones, so a feature counted under the wrong
// heading fails twice: once where it is missing and once where it turned up.
void expectCounts(const ScanCase& c) {
    SCOPED_TRACE(c.name);
    testing::WalkDocument doc = parseBody(c.input);
    // The text is taken before the scan, because the scan gets the live tree and the last check
    // needs the earlier state to compare with.
    const std::string before = doc.whole();
    const std::unordered_set<std::string> external(c.externalIds.begin(), c.externalIds.end());
    FeatureCounters counters;
    (void)scanFeatures(doc.document(), external, counters);
    std::uint32_t expected[FeatureCounters::kSlots] = {};
    // Counts are assigned and not added, so a slot listed twice in a row of the table would keep
    // only its last value.
    for (const auto& [slot, count] : c.counts)
        expected[slot] = count;
    for (std::size_t slot = 0; slot < FeatureCounters::kSlots; ++slot) {
        EXPECT_EQ(counters[slot], expected[slot]) << "slot " << slot;
    }
    EXPECT_EQ(doc.whole(), before) << "the scan must not change the tree";
}

std::string run(std::string_view inner) {
    return "<w:r>" + std::string(inner) + "</w:r>";
}

// An empty fallback leaves the mc:Fallback element out altogether, while the Choice is written
// even when it is empty.
std::string alternate(std::string_view choice, std::string_view fallback) {
    std::string out = R"(<mc:AlternateContent><mc:Choice Requires="wps">)";
    out += choice;
    out += "</mc:Choice>";
    if (!fallback.empty()) out += "<mc:Fallback>" + std::string(fallback) + "</mc:Fallback>";
    return out + "</mc:AlternateContent>";
}

// These four pair up: a text box and a plain shape, each in the newer drawing markup and in VML.
// The wps pair differs only in having wps:txbx or not, which decides whether it counts as a text
// box or as a shape.
const std::string kWpsTextBox =
    "<w:drawing><wps:wsp><wps:txbx><w:txbxContent/></wps:txbx></wps:wsp></w:drawing>";
const std::string kWpsShape = "<w:drawing><wps:wsp><wps:spPr/></wps:wsp></w:drawing>";
const std::string kVmlTextBox = "<w:pict><v:shape><v:textbox/></v:shape></w:pict>";
const std::string kVmlRect = "<w:pict><v:rect/></w:pict>";

// A VML equivalent in the fallback cancels one drawing of the same kind in the Choice, so two text
// boxes with one equivalent leave 1. This works only when the alternate content sits directly in a
// run and the fallback begins with the picture: an empty w:r in front of it leaves the count at 1.
TEST(FeatureScan, CountsTextBoxesAndShapes) {
    // VML in a picture directly inside a run is counted only if its kind is not covered:
    // rectangles, ovals and lines give 0, a rounded rectangle gives 1, or 0 when it holds an
    // image. A group in between or a missing run breaks that chain, so the shapes count again. A
    // locked canvas counts as one shape and nothing inside it is counted, not even the chart.
    const ScanCase cases[] = {
        {"wps text box with vml text box fallback", run(alternate(kWpsTextBox, kVmlTextBox)), {}},
        {"wps text box without fallback", run(alternate(kWpsTextBox, "")), {{kTextBox, 1}}},
        {"wps rectangle with vml rectangle fallback", run(alternate(kWpsShape, kVmlRect)), {}},
        {"fallback first child not a picture",
         run(alternate(kWpsTextBox, "<w:r/>" + kVmlTextBox)),
         {{kTextBox, 1}}},
        {"alternate content outside a run is not adjusted",
         "<w:p>" + alternate(kWpsTextBox, kVmlTextBox) + "</w:p>",
         {{kTextBox, 1}}},
        {"two text boxes, one vml equivalent",
         run(alternate(kWpsTextBox + kWpsTextBox, kVmlTextBox)),
         {{kTextBox, 1}}},
        {"vml text box in a run", run(kVmlTextBox), {}},
        {"vml text box in a picture outside a run",
         "<w:p>" + kVmlTextBox + "</w:p>",
         {{kTextBox, 1}}},
        {"vml rectangle in a run", run(kVmlRect), {}},
        {"vml oval and line in a run", run("<w:pict><v:oval/><v:line/></w:pict>"), {}},
        {"vml rounded rectangle in a run", run("<w:pict><v:roundrect/></w:pict>"), {{kShape, 1}}},
        {"vml shape with an image",
         run("<w:pict><v:roundrect><v:imagedata/></v:roundrect></w:pict>"),
         {}},
        {"vml group breaks the chain",
         run("<w:pict><v:group><v:rect/></v:group></w:pict>"),
         {{kShape, 1}}},
        {"vml shapes of every kind outside a run",
         "<w:pict><v:shape/><v:rect/><v:roundrect/><v:oval/><v:line/><v:polyline/><v:arc/>"
         "<v:curve/></w:pict>",
         {{kShape, 8}}},
        {"wps shape and wps text box", run(kWpsShape + kWpsTextBox), {{kShape, 1}, {kTextBox, 1}}},
        {"locked canvas counts once",
         "<lc:lockedCanvas><wps:wsp/><wps:wsp/><wps:wsp><wps:txbx/></wps:wsp><v:rect/><c:chart/>"
         "</lc:lockedCanvas>",
         {{kShape, 1}}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, CountsObjectsChartsAndImportedContent) {
    // A w:object gives one count, and its VML shape adds none. It counts as an OLE object unless a
    // control lies inside it at any depth, which moves the count to ActiveX. An o:OLEObject counts
    // by itself only outside such an element. Both chart namespaces share one slot, hence the 2.
    const ScanCase cases[] = {
        {"ole object with its vml shape",
         run(R"(<w:object><v:shape/><o:OLEObject r:id="rId1"/></w:object>)"),
         {{kOle, 1}}},
        {"object holding a control",
         run(R"(<w:object><v:shape/><w:control r:id="rId1"/></w:object>)"),
         {{kActiveX, 1}}},
        {"control nested deeper in the object",
         run(R"(<w:object><w:r><w:control/></w:r></w:object>)"),
         {{kActiveX, 1}}},
        {"ole object outside any object element", R"(<o:OLEObject/>)", {{kOle, 1}}},
        {"charts, chartex and smartart",
         R"(<c:chart r:id="rId1"/><cx:chart r:id="rId2"/><dgm:relIds r:dm="rId3"/>)",
         {{kChart, 2}, {kSmartArt, 1}}},
        {"imported content and comments",
         R"(<w:altChunk r:id="rId1"/><w:p><w:r><w:commentReference w:id="0"/></w:r></w:p>)",
         {{kAltChunk, 1}, {kCommentRefs, 1}}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, CountsTrackedChanges) {
    // Each change element counts for itself, so a deletion inside an insertion gives 2, and the
    // mark on a paragraph counts like any other insertion. Range markers only delimit a move and
    // add nothing.
    const ScanCase cases[] = {
        {"insertion around a deletion",
         R"(<w:p><w:ins><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:ins></w:p>)",
         {{kTracked, 2}}},
        {"inserted paragraph mark",
         R"(<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr></w:p>)",
         {{kTracked, 1}}},
        {"every change record",
         "<w:moveFrom/><w:moveTo/><w:rPrChange/><w:pPrChange/><w:sectPrChange/><w:tblPrChange/>"
         "<w:trPrChange/><w:tcPrChange/><w:numberingChange/><w:tblGridChange/><w:tblPrExChange/>"
         "<w:cellIns/><w:cellDel/><w:cellMerge/>",
         {{kTracked, 14}}},
        {"range markers are not changes", "<w:moveFromRangeStart/><w:moveToRangeEnd/>", {}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, CountsRemoteImages) {
    // An embedded image counts only if its id is in the external set, while r:link counts whatever
    // its id. VML images are looked up by r:id or o:relid. A blip ignores r:id, so that row gives
    // 0 although rId2 is in the set.
    const ScanCase cases[] = {
        {"internal image", R"(<a:blip r:embed="rId1"/>)", {}, {"rId2"}},
        {"external image", R"(<a:blip r:embed="rId2"/>)", {{kRemoteImage, 1}}, {"rId2"}},
        {"linked image", R"(<a:blip r:link="rId1"/>)", {{kRemoteImage, 1}}},
        {"vml image by r:id", R"(<v:imagedata r:id="rId2"/>)", {{kRemoteImage, 1}}, {"rId2"}},
        {"vml image by o:relid", R"(<v:imagedata o:relid="rId2"/>)", {{kRemoteImage, 1}}, {"rId2"}},
        {"vml image linked", R"(<v:imagedata r:link="x"/>)", {{kRemoteImage, 1}}},
        {"r:id on a blip is not its reference", R"(<a:blip r:id="rId2"/>)", {}, {"rId2"}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

// Builds a complete field in a paragraph of its own: begin mark, instruction, separator, the
// result "r" and end mark, each in a separate run. The instruction is inserted without escaping,
// so it must already be valid XML text.
std::string field(std::string_view instruction) {
    return "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
           run("<w:instrText>" + std::string(instruction) + "</w:instrText>") +
           run(R"(<w:fldChar w:fldCharType="separate"/>)") + run("<w:t>r</w:t>") +
           run(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>";
}

TEST(FeatureScan, CountsDangerousFields) {
    // The instruction is put together from all its runs before it is judged, and letter case does
    // not matter. A nested field is judged separately from the one around it, so DDEAUTO with
    // INCLUDETEXT inside gives one count in each slot. A field that is never closed is still
    // judged when the document ends.
    const ScanCase cases[] = {
        {"dde split over runs",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
             run("<w:instrText>DDE</w:instrText>") + run("<w:instrText> Excel</w:instrText>") +
             run(R"(<w:instrText xml:space="preserve"> "x.xls"</w:instrText>)") +
             run(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>",
         {{kDde, 1}}},
        {"include picture", field("includepicture \"http://x.test/a.png\""), {{kExternal, 1}}},
        {"unsafe hyperlink is not counted", field("HYPERLINK \"file:///x\""), {}},
        {"simple field", R"(<w:p><w:fldSimple w:instr=" LINK x"/></w:p>)", {{kExternal, 1}}},
        {"field nested in a dde instruction",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
             run("<w:instrText>DDEAUTO a</w:instrText>") + field("INCLUDETEXT b") +
             run(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>",
         {{kDde, 1}, {kExternal, 1}}},
        {"open field counted at the end",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
             run("<w:instrText>IMPORT x</w:instrText>") + "</w:p>",
         {{kExternal, 1}}},
        {"instruction in cdata",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
             run("<w:instrText><![CDATA[DDE x]]></w:instrText>") +
             run(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>",
         {{kDde, 1}}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, CountsNothingInsideFallback) {
    // Holds at least one element for each of the features that the last row below expects.
    const std::string everything =
        R"(<c:chart/><wps:wsp><wps:txbx/></wps:wsp><w:object><o:OLEObject/></w:object>)"
        R"(<w:ins/><w:control/><w:altChunk/><w:commentReference/><a:blip r:link="x"/>)"
        R"(<w:p><w:fldSimple w:instr="DDE x"/></w:p><lc:lockedCanvas/><v:textbox/>)";
    // The last row puts the same markup into the Choice, which shows that the zeros come from the
    // fallback and not from markup the scan fails to recognise. Its 2 text boxes are wps:txbx and
    // v:textbox, and its shape is the locked canvas. In the row before it, a begin mark in the
    // fallback must not open a field, or the final end mark would close that one and not the DDE
    // field.
    const ScanCase cases[] = {
        {"fallback of a run", run(alternate("", everything)), {}},
        {"fallback of a paragraph", "<w:p>" + alternate("", everything) + "</w:p>", {}},
        {"nested fallback",
         run(alternate("", "<w:p><w:r>" + alternate("<c:chart/>", everything) + "</w:r></w:p>")),
         {}},
        {"field marks in a fallback do not open fields",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin"/>)") +
             run("<w:instrText>DDE a</w:instrText>") +
             run(alternate("", R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                               "<w:r><w:instrText>INCLUDE b</w:instrText></w:r>")) +
             run(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>",
         {{kDde, 1}}},
        {"the choice is counted",
         run(alternate(everything, "")),
         {{kChart, 1},
          {kTextBox, 2},
          {kOle, 1},
          {kTracked, 1},
          {kActiveX, 1},
          {kAltChunk, 1},
          {kCommentRefs, 1},
          {kRemoteImage, 1},
          {kDde, 1},
          {kShape, 1}}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, CountsEquationsThatCannotBeShown) {
    const std::string math = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
    const std::string drawing = "<m:oMath><m:r><w:drawing/></m:r></m:oMath>";
    // The scan reports just the equations that will not be shown, so a good one in a paragraph
    // gives 0 and the same one in a table cell gives 1. Two unsupported equations in one
    // m:oMathPara count once, with the outer element. A deleted equation adds only its tracked
    // change.
    const ScanCase cases[] = {
        {"displayable equation", "<w:p>" + math + "</w:p>", {}},
        {"equation in a cell",
         "<w:tbl><w:tr><w:tc>" + math + "</w:tc></w:tr></w:tbl>",
         {{kEquation, 1}}},
        {"unsupported equation", "<w:p>" + drawing + "</w:p>", {{kEquation, 1}}},
        {"inner equations are part of the outer one",
         "<w:tc><m:oMathPara>" + drawing + drawing + "</m:oMathPara></w:tc>",
         {{kEquation, 1}}},
        {"deleted equation", "<w:tc><w:del>" + math + "</w:del></w:tc>", {{kTracked, 1}}},
        {"equation in a fallback", run(alternate("", "<w:tc>" + math + "</w:tc>")), {}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, ResolvesNamesNotPrefixes) {
    // Elements are matched by namespace and local name: the strict namespace counts under the
    // unusual prefix s, and a chart in a default namespace counts with no prefix at all. The
    // prefixes w and c count for nothing once the element itself binds them elsewhere.
    const ScanCase cases[] = {
        {"strict wordprocessing prefix",
         R"(<s:ins xmlns:s="http://purl.oclc.org/ooxml/wordprocessingml/main"><s:object/></s:ins>)",
         {{kTracked, 1}, {kOle, 1}}},
        {"usual prefix bound elsewhere",
         R"(<w:ins xmlns:w="urn:other"/><c:chart xmlns:c="urn:x"/>)",
         {}},
        {"default namespace",
         R"(<chart xmlns="http://schemas.openxmlformats.org/drawingml/2006/chart"/>)",
         {{kChart, 1}}},
    };
    for (const ScanCase& c : cases)
        expectCounts(c);
}

TEST(FeatureScan, SaturatesInsteadOfWrapping) {
    testing::WalkDocument doc = parseBody("<c:chart/><c:chart/>");
    FeatureCounters counters;
    // The scan adds to what the counters already hold. Starting one below the limit, the first
    // chart reaches it and the second must leave it there, where a plain increment would go past
    // it.
    counters.add(FeatureCode::Chart, FeatureCounters::kSaturated - 1);
    (void)scanFeatures(doc.document(), {}, counters);
    EXPECT_EQ(counters[FeatureCode::Chart], FeatureCounters::kSaturated);
}

}  // namespace
}  // namespace tarnleaf::core
