/*
 * Checks how equations in a document body are placed, judged as supported, wrapped for display,
 * restored and counted. The first two tests put the placement and vocabulary questions directly.
 * Most of the others send a parsed tree through the scan, the wrapping, the pruning and the field
 * removal, which change that one tree in place and must run in this order, since the wrapping
 * works from the scan's result. The last two call the restoring and counting functions on their
 * own. Expected bodies pass through canonicalBody before they are compared with the tree.
 */
#include "tarnleaf/core/equations.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/feature_scan.h"
#include "tarnleaf/core/fields.h"
#include "tarnleaf/core/reference_pruner.h"
#include "walk_fixture.h"

namespace tarnleaf::core {
namespace {

using testing::canonicalBody;
using testing::parseBody;

// The Equation slot counts the equations that end as placeholders, and the wrapped ones have a
// slot of their own. One displayable equation therefore gives 0 here and 1 in the other slot, and
// an unsupported one gives 1 and 0.
constexpr std::size_t kNotDisplayed = static_cast<std::size_t>(FeatureCode::Equation);
constexpr std::size_t kDisplayed = FeatureCounters::kDisplayedEquations;

// --- equationPlacement ------------------------------------------------------------------------

ResolvedName named(std::string_view qualified) {
    // Splits at the first colon, so "w:p" becomes the word-processing namespace with the local
    // name "p". Each name in the tables has a colon. Without one, colon + 1 would wrap round to 0,
    // and prefix and local would both be the whole name.
    const std::size_t colon = qualified.find(':');
    const std::string_view prefix = qualified.substr(0, colon);
    const std::string_view local = qualified.substr(colon + 1);
    if (prefix == "w") return {NamespaceId::Wordprocessing, local};
    if (prefix == "m") return {NamespaceId::Math, local};
    if (prefix == "mc") return {NamespaceId::MarkupCompatibility, local};
    return {NamespaceId::Unknown, local};
}

struct PlacementCase {
    std::vector<std::string_view> ancestry;  // document element first, the equation last
    EquationPlacement expected;
};

// Each path is judged from the equation outwards, until a w:p is reached or an element stands in
// the way. The wrappers allowed between the two are optional, but they are accepted only in a
// fixed order.
TEST(EquationPlacement, WalksUpThroughInlineWrappers) {
    using enum EquationPlacement;
    // Going up from the equation, insertions and smart tags may alternate, then one hyperlink may
    // follow, then a content control, that is w:sdtContent inside w:sdt. Outside a hyperlink an
    // insertion still passes but a smart tag does not, and a second hyperlink gives Elsewhere. A
    // w:sdtContent without its w:sdt also fails. A w:del or w:moveFrom further up gives Deleted,
    // even through a table cell that would otherwise mean Elsewhere.
    const PlacementCase cases[] = {
        {{"w:body", "w:p", "m:oMath"}, InParagraph},
        {{"w:body", "w:p", "w:hyperlink", "w:ins", "m:oMath"}, InParagraph},
        {{"w:body", "w:p", "w:ins", "w:hyperlink", "w:moveTo", "m:oMathPara"}, InParagraph},
        {{"w:body", "w:p", "w:smartTag", "w:ins", "w:smartTag", "m:oMath"}, InParagraph},
        {{"w:body", "w:p", "w:smartTag", "w:hyperlink", "m:oMath"}, Elsewhere},
        {{"w:body", "w:p", "w:hyperlink", "w:hyperlink", "m:oMath"}, Elsewhere},
        {{"w:body", "w:p", "w:sdt", "w:sdtContent", "m:oMath"}, InParagraph},
        {{"w:body", "w:p", "w:sdt", "w:sdtContent", "w:hyperlink", "w:ins", "m:oMath"},
         InParagraph},
        // The hyperlink step comes before the content-control step.
        {{"w:body", "w:p", "w:hyperlink", "w:sdt", "w:sdtContent", "w:ins", "m:oMath"}, Elsewhere},
        {{"w:body", "w:p", "w:sdtContent", "m:oMath"}, Elsewhere},
        {{"w:body", "w:sdt", "w:sdtContent", "m:oMathPara"}, Elsewhere},
        {{"w:body", "w:tbl", "w:tr", "w:tc", "m:oMathPara"}, Elsewhere},
        {{"w:body", "w:p", "w:r", "m:oMath"}, Elsewhere},
        {{"w:body", "w:p", "mc:Fallback", "m:oMath"}, Elsewhere},
        {{"m:oMath"}, Elsewhere},
        {{"w:body", "w:p", "w:del", "m:oMath"}, Deleted},
        {{"w:body", "w:del", "w:tbl", "w:tr", "w:tc", "m:oMath"}, Deleted},
        {{"w:body", "w:p", "w:moveFrom", "w:ins", "m:oMath"}, Deleted},
    };
    for (const PlacementCase& c : cases) {
        std::vector<ResolvedName> ancestry;
        std::string trace;
        for (std::string_view name : c.ancestry) {
            ancestry.push_back(named(name));
            trace += std::string(name) + "/";
        }
        // The path is joined before the trace is set, so a failing row reports all of its
        // ancestry, such as w:body/w:p/m:oMath/.
        SCOPED_TRACE(trace);
        EXPECT_EQ(equationPlacement(ancestry), c.expected);
    }
}

// --- isSupportedEquation ----------------------------------------------------------------------

TEST(IsSupportedEquation, AllowsOnlyTheKnownVocabulary) {
    // The contents of property elements are not judged: w:drawing passes inside w:rPr but fails
    // directly inside m:r. Word-processing range markers are accepted by the ending of their
    // names, so the bare w:RangeEnd passes while w:angeEnd, one letter short, does not. The last
    // row binds the prefix m to another namespace on the inner element, which makes it an unknown
    // element in spite of its name.
    const std::pair<std::string_view, bool> cases[] = {
        {"<m:r><m:t>x</m:t></m:r>", true},
        {"<m:f><m:fPr><m:type/></m:fPr><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den/></m:f>", true},
        {"<m:r><w:rPr><w:drawing/></w:rPr><m:rPr><x:anything xmlns:x='urn:x'/></m:rPr></m:r>",
         true},
        {"<m:nary><m:sub/><m:sup/><m:e><m:sSubSup><m:e/><m:sub/><m:sup/></m:sSubSup></m:e>"
         "</m:nary>",
         true},
        {"<w:ins><m:r><w:t>t</w:t></m:r></w:ins><w:bookmarkStart/><w:customXmlInsRangeStart/>"
         "<w:moveToRangeEnd/><w:RangeEnd/><w:RangeStart/>",
         true},
        {"<m:r><w:drawing/></m:r>", false},
        {"<mc:AlternateContent><mc:Choice/></mc:AlternateContent>", false},
        {"<m:unknownThing/>", false},
        {"<m:d><m:e><w:object/></m:e></m:d>", false},
        {"<v:shape/>", false},
        {"<w:angeEnd/>", false},
        {"<w:Start/>", false},
        {"<m:oMath xmlns:m='urn:not-math'/>", false},
    };
    for (const auto& [inner, supported] : cases) {
        SCOPED_TRACE(inner);
        // The outer m:oMath is the same in each row, so the verdict depends on the inner markup
        // alone.
        testing::WalkDocument doc = parseBody("<m:oMath>" + std::string(inner) + "</m:oMath>");
        NamespaceScope scope;
        const pugi::xml_node root = doc.document().document_element();
        // The scope starts empty, so the declarations are pushed from the outside in, first the
        // root's and then the equation's, before names in the fragment can be resolved. The
        // element between the two is stepped over without a push, so it must not declare anything
        // the equation needs.
        scope.pushDeclarations(root);
        const pugi::xml_node equation = root.first_child().first_child();
        scope.pushDeclarations(equation);
        EXPECT_EQ(isSupportedEquation(scope, equation), supported);
    }
}

// --- the part pipeline: scan, wrap, prune, strip fields ---------------------------------------

struct Sanitized {
    std::string text;  // the whole document
    std::string body;
    FeatureCounters counters;
    // This is the number returned at the moment of wrapping. The displayed counter is taken later
    // from the finished tree, so the two can differ if a later step removes a wrapped run.
    std::uint32_t wrapped = 0;
};

// Changes doc in place, and returns copies of its text that stay usable after the tree is gone.
// The counters come in by value, so the caller's own object is untouched and the totals are found
// in the result. The scan and the pruner get the same empty id set.
Sanitized sanitize(testing::WalkDocument& doc, FeatureCounters counters = {}) {
    const std::unordered_set<std::string> ids;
    Sanitized out;
    // The scan comes first because wrapEquations takes its result together with the same tree.
    // Both add to the same counters: feature counts from the scan and placeholder counts end up
    // side by side.
    FeatureScanResult scan = scanFeatures(doc.document(), ids, counters);
    out.wrapped = wrapEquations(doc.document(), scan, counters);
    (void)pruneReferences(doc.document(), ids);
    removeDangerousFields(doc.document());
    // Displayed equations are counted last, from the run styles that survive pruning and field
    // removal, so a wrapping dropped on the way is not reported as displayed. With nothing wrapped
    // the tree is not searched and the slot keeps its starting value.
    if (out.wrapped > 0) counters.add(kDisplayed, countEquationRuns(doc.document()));
    out.counters = counters;
    out.text = doc.whole();
    out.body = doc.body();
    return out;
}

// Builds the markup expected for one wrapped equation. The number ends up in the style name, so
// wrapping(3, kMath) carries TarnleafEquation3. The Choice requires the private prefix tlmath, so
// a reader that does not understand that namespace shows the fallback text instead. The run
// declares the prefixes it uses itself.
std::string wrapping(std::uint32_t number, std::string_view equation) {
    return R"(<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
           R"(<w:rPr><w:rStyle w:val="TarnleafEquation)" +
           std::to_string(number) +
           R"("/></w:rPr><mc:AlternateContent )"
           R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
           R"(xmlns:tlmath="urn:tarnleaf:math"><mc:Choice Requires="tlmath">)" +
           std::string(equation) +
           "</mc:Choice><mc:Fallback><w:t>[Equation]</w:t></mc:Fallback>"
           "</mc:AlternateContent></w:r>";
}

// The placeholder is a plain run with the same text as the fallback but without an equation style.
// It is therefore not counted as a displayed equation, and a later pass sees only ordinary text.
const std::string kPlaceholder =
    R"(<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    "<w:t>[Equation]</w:t></w:r>";

const std::string kMathPara =
    "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>";
const std::string kMath = "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>";

// The restoring test uses this type too, but it fills both counts with 0 and does not check them.
struct EquationCase {
    std::string_view name;
    std::string input;
    std::string expected;
    std::uint32_t notDisplayed;
    std::uint32_t displayed;
};

TEST(WrapEquations, WrapsOrReplacesEachEquation) {
    const std::string unsupported = "<m:oMath><m:r><w:drawing/></m:r></m:oMath>";
    // The pipeline unwraps insertions and drops deletions with their contents, which is why w:ins
    // and w:del are missing from the expected bodies. A placeholder uses up no number: in the row
    // with one unsupported and two good equations, the good ones get 0 and 1, and the numbering
    // runs on across paragraphs. A style with digits that came with the input is removed, so that
    // it cannot pass for a wrapping, while the bare prefix is kept.
    const EquationCase cases[] = {
        {"display equation in a paragraph", "<w:p>" + kMathPara + "</w:p>",
         "<w:p>" + wrapping(0, kMathPara) + "</w:p>", 0, 1},
        {"inline equations numbered in order",
         "<w:p><w:r><w:t>a</w:t></w:r>" + kMath + "<w:hyperlink w:anchor='b'><w:ins>" + kMath +
             "</w:ins></w:hyperlink></w:p>",
         "<w:p><w:r><w:t>a</w:t></w:r>" + wrapping(0, kMath) + "<w:hyperlink w:anchor='b'>" +
             wrapping(1, kMath) + "</w:hyperlink></w:p>",
         0, 2},
        {"equation outside a paragraph becomes a placeholder",
         "<w:tbl><w:tr><w:tc>" + kMathPara + "</w:tc></w:tr></w:tbl>",
         "<w:tbl><w:tr><w:tc>" + kPlaceholder + "</w:tc></w:tr></w:tbl>", 1, 0},
        {"unsupported content becomes a placeholder", "<w:p>" + unsupported + "</w:p>",
         "<w:p>" + kPlaceholder + "</w:p>", 1, 0},
        {"alternate content inside an equation is unsupported",
         "<w:p><m:oMath><mc:AlternateContent><mc:Choice/><mc:Fallback>" + kMath +
             "</mc:Fallback></mc:AlternateContent></m:oMath></w:p>",
         "<w:p>" + kPlaceholder + "</w:p>", 1, 0},
        {"numbers count wrapped equations only",
         "<w:p>" + unsupported + kMath + "</w:p><w:p>" + kMath + "</w:p>",
         "<w:p>" + kPlaceholder + wrapping(0, kMath) + "</w:p><w:p>" + wrapping(1, kMath) +
             "</w:p>",
         1, 2},
        {"deleted equation left to the deletion", "<w:p><w:del>" + kMath + "</w:del></w:p>",
         "<w:p/>", 0, 0},
        {"nested equation handled with the outer one",
         "<w:p><m:oMathPara>" + kMath +
             "<m:oMath><m:r><m:t>z</m:t></m:r></m:oMath></m:oMathPara></w:p>",
         "<w:p>" +
             wrapping(0, "<m:oMathPara>" + kMath +
                             "<m:oMath><m:r><m:t>z</m:t></m:r></m:oMath></m:oMathPara>") +
             "</w:p>",
         0, 1},
        {"equation in a fallback replaced without counting",
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires='x'><w:t>c</w:t></mc:Choice>"
         "<mc:Fallback>" +
             kMath + "</mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires='x'><w:t>c</w:t></mc:Choice>"
         "<mc:Fallback>" +
             kPlaceholder + "</mc:Fallback></mc:AlternateContent></w:r></w:p>",
         0, 0},
        {"stray equation style dropped",
         "<w:p><w:r><w:rPr><w:rStyle w:val='TarnleafEquation7'/><w:b/></w:rPr><w:t>s</w:t></w:r>"
         "</w:p>",
         "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>s</w:t></w:r></w:p>", 0, 0},
        {"the bare prefix is an ordinary style",
         "<w:p><w:r><w:rPr><w:rStyle w:val='TarnleafEquation'/></w:rPr></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:rStyle w:val='TarnleafEquation'/></w:rPr></w:r></w:p>", 0, 0},
    };
    for (const EquationCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.input);
        // Each case starts from a fresh tree and zeroed counters, so the numbering begins at 0 and
        // the counts belong to this case alone.
        const Sanitized out = sanitize(doc);
        EXPECT_EQ(out.body, canonicalBody(c.expected));
        EXPECT_EQ(out.counters[kNotDisplayed], c.notDisplayed);
        EXPECT_EQ(out.counters[kDisplayed], c.displayed);
    }
}

// The pruner keeps a wrapping's branch without looking through it only when the scan found no
// element with a blocked content name in the equation, property elements included; otherwise it
// looks, and what it decides must be what it decides when told nothing.
TEST(WrapEquations, PrunerTrustsOnlyWrappingsFreeOfBlockedNames) {
    struct Case {
        std::string_view name;
        std::string equation;
        bool trusted;  // the wrapping's branch is handed to the pruner as clean
    };
    // All of these equations are wrapped, because the support check does not look into property
    // elements; only the trust differs. A blocked name counts at any depth shown and whatever its
    // namespace: x:control in urn:x and a w:object whose prefix is bound to urn:x both withdraw
    // the trust.
    const Case cases[] = {
        {"plain equation", kMath, true},
        {"ordinary properties",
         "<m:oMath><m:r><m:rPr><m:sty m:val='p'/></m:rPr><w:rPr><w:b/>"
         "</w:rPr><m:t>y</m:t></m:r></m:oMath>",
         true},
        {"object in run properties",
         "<m:oMath><m:r><m:rPr><w:object/></m:rPr><m:t>y</m:t></m:r></m:oMath>", false},
        {"chart deep in control properties",
         "<m:oMath><m:f><m:fPr><m:ctrlPr><w:rPr><w:b><c:chart/></w:b></w:rPr></m:ctrlPr></m:fPr>"
         "<m:num/><m:den/></m:f></m:oMath>",
         false},
        {"a blocked name in another namespace",
         "<m:oMath><m:r><w:rPr><x:control xmlns:x='urn:x'/></w:rPr><m:t>y</m:t></m:r></m:oMath>",
         false},
        {"the equation binds the prefix elsewhere",
         "<m:oMath xmlns:w='urn:x'><m:r><m:rPr><w:object/></m:rPr><m:t>y</m:t></m:r></m:oMath>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = "<w:p><w:r><w:t>a</w:t></w:r>" + c.equation + "</w:p>";
        const std::unordered_set<std::string> ids;
        FeatureCounters counters;
        testing::WalkDocument told = parseBody(body);
        FeatureScanResult scan = scanFeatures(told.document(), ids, counters);
        std::vector<pugi::xml_node> choices;
        // The optional last argument collects the Choice elements of the trusted wrappings, so it
        // holds one node for a trusted equation and none otherwise. The assertion stops the case
        // if nothing was wrapped, since an empty list would then prove nothing.
        ASSERT_EQ(wrapEquations(told.document(), scan, counters, &choices), 1u);
        EXPECT_EQ(choices.size(), c.trusted ? 1u : 0u);
        // The pruner recognises trusted branches by the address of the tree node, so the list is
        // valid only for this tree and while those nodes exist. The options hold just a pointer to
        // the list, which must stay alive until pruning is done.
        std::vector<const void*> clean;
        for (const pugi::xml_node choice : choices)
            clean.push_back(choice.internal_object());
        PruneCounting counting;
        counting.cleanChoices = &clean;
        (void)pruneReferences(told.document(), ids, counting);
        removeDangerousFields(told.document());

        // The same body is parsed again and pruned without the list. Equal text for the whole
        // document shows that the shortcut saves work but does not change what is kept.
        testing::WalkDocument untold = parseBody(body);
        Sanitized plain = sanitize(untold);
        EXPECT_EQ(told.whole(), plain.text);
    }
}

// The input holds two equations that can be wrapped, one with unsupported content and one in a
// table cell, so the first pass must report 2 displayed and 2 not displayed. The rounded rectangle
// adds one shape, which shows whether a later pass counts anything twice.
TEST(WrapEquations, SanitisingTheOutputAgainGivesTheSameEquations) {
    testing::WalkDocument first =
        parseBody("<w:p>" + kMathPara + "</w:p><w:p><w:r><w:t>t</w:t></w:r>" + kMath +
                  "<m:oMath><m:r><w:drawing/></m:r></m:oMath></w:p>"
                  "<w:p><w:r><w:pict><v:roundrect/></w:pict></w:r></w:p>"
                  "<w:tbl><w:tr><w:tc>" +
                  kMath + "</w:tc></w:tr></w:tbl>");
    const Sanitized once = sanitize(first);
    ASSERT_EQ(once.wrapped, 2u);

    // The later passes parse the text of the one before, so they see only what was written out and
    // nothing kept in the old tree.
    testing::WalkDocument second(once.text);
    const Sanitized twice = sanitize(second);
    testing::WalkDocument third(twice.text);
    const Sanitized thrice = sanitize(third);

    EXPECT_EQ(once.counters[kDisplayed], 2u);
    EXPECT_EQ(once.counters[kNotDisplayed], 2u);
    // Both later passes undo the old wrappings and wrap the same two equations again. A shape
    // count of 2 would mean that the totals of a scan made before the restoring had been kept and
    // added to.
    for (const Sanitized* again : {&twice, &thrice}) {
        EXPECT_EQ(again->wrapped, once.wrapped);
        EXPECT_EQ(again->counters[kDisplayed], once.counters[kDisplayed]);
        // The placeholders of the first pass are plain text by now.
        EXPECT_EQ(again->counters[kNotDisplayed], 0u);
        EXPECT_EQ(again->counters[FeatureCode::Shape], 1u) << "the repeated scan starts over";
    }
    // The restored equations keep the declarations of the old wrapping, so the text settles
    // after the second pass.
    EXPECT_EQ(thrice.text, twice.text);
    // Numbering starts at 0 again in each pass, so two equations use 0 and 1. If it went on from
    // the old wrappings, the number 2 would appear.
    EXPECT_NE(twice.body.find("TarnleafEquation1"), std::string::npos);
    EXPECT_EQ(twice.body.find("TarnleafEquation2"), std::string::npos);
}

// A wrapping is undone only when its parts agree: a numbered style, tlmath bound to
// urn:tarnleaf:math, and a fallback text of exactly [Equation]. One trailing space is enough to
// refuse it.
TEST(RestoreEquations, UndoesOnlyGenuineWrappings) {
    const std::string genuine = wrapping(3, kMath);
    // Namespace declarations on the removed elements move down to each restored child, unless the
    // child declares the prefix itself: m:oMath keeps urn:mine for q, while q:x receives urn:q. A
    // refused wrapping stays in place and loses only its style, which leaves an empty w:rPr. In
    // the last row the outer wrapping is undone and the one inside its fallback disappears with
    // it.
    const EquationCase cases[] = {
        {"genuine wrapping undone", "<w:p>" + genuine + "</w:p>",
         "<w:p><m:oMath xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006' "
         "xmlns:tlmath='urn:tarnleaf:math'><m:r><m:t>y</m:t></m:r></m:oMath></w:p>",
         0, 0},
        {"declarations between choice and run carried down",
         R"(<w:p><w:r><w:rPr><w:rStyle w:val="TarnleafEquation0"/></w:rPr>)"
         R"(<mc:AlternateContent xmlns:tlmath="urn:tarnleaf:math"><mc:Choice Requires="tlmath" )"
         R"(xmlns:q="urn:q"><m:oMath xmlns:q="urn:mine"/><q:x/></mc:Choice><mc:Fallback>)"
         R"(<w:t>[Equation]</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>)",
         R"(<w:p><m:oMath xmlns:q="urn:mine" xmlns:tlmath="urn:tarnleaf:math"/>)"
         R"(<q:x xmlns:q="urn:q" xmlns:tlmath="urn:tarnleaf:math"/></w:p>)",
         0, 0},
        {"private prefix bound elsewhere",
         R"(<w:p><w:r><w:rPr><w:rStyle w:val="TarnleafEquation0"/></w:rPr>)"
         R"(<mc:AlternateContent xmlns:tlmath="urn:other"><mc:Choice Requires="tlmath">)" +
             kMath +
             R"(</mc:Choice><mc:Fallback><w:t>[Equation]</w:t></mc:Fallback>)"
             R"(</mc:AlternateContent></w:r></w:p>)",
         R"(<w:p><w:r><w:rPr/><mc:AlternateContent xmlns:tlmath="urn:other">)"
         R"(<mc:Choice Requires="tlmath">)" +
             kMath +
             R"(</mc:Choice><mc:Fallback><w:t>[Equation]</w:t></mc:Fallback>)"
             R"(</mc:AlternateContent></w:r></w:p>)",
         0, 0},
        {"fallback text not ours",
         R"(<w:p><w:r><w:rPr><w:rStyle w:val="TarnleafEquation0"/></w:rPr>)"
         R"(<mc:AlternateContent xmlns:tlmath="urn:tarnleaf:math"><mc:Choice Requires="tlmath">)" +
             kMath +
             R"(</mc:Choice><mc:Fallback><w:t>[Equation] </w:t></mc:Fallback>)"
             R"(</mc:AlternateContent></w:r></w:p>)",
         R"(<w:p><w:r><w:rPr/><mc:AlternateContent xmlns:tlmath="urn:tarnleaf:math">)"
         R"(<mc:Choice Requires="tlmath">)" +
             kMath +
             R"(</mc:Choice><mc:Fallback><w:t>[Equation] </w:t></mc:Fallback>)"
             R"(</mc:AlternateContent></w:r></w:p>)",
         0, 0},
        {"wrapping nested in a fallback goes with its outer run",
         R"(<w:p><w:r><w:rPr><w:rStyle w:val="TarnleafEquation0"/></w:rPr>)"
         R"(<mc:AlternateContent xmlns:tlmath="urn:tarnleaf:math"><mc:Choice Requires="tlmath">)" +
             kMath + "</mc:Choice><mc:Fallback>" + genuine +
             R"(</mc:Fallback><mc:Fallback><w:t>[Equation]</w:t></mc:Fallback>)"
             R"(</mc:AlternateContent></w:r></w:p>)",
         "<w:p><m:oMath xmlns:tlmath='urn:tarnleaf:math'><m:r><m:t>y</m:t></m:r></m:oMath></w:p>",
         0, 0},
    };
    for (const EquationCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.input);
        restoreEquations(doc.document());
        EXPECT_EQ(doc.body(), canonicalBody(c.expected));
        // This holds for the refused wrappings as well, because their style is removed, so they
        // cannot be counted as displayed later.
        EXPECT_EQ(countEquationRuns(doc.document()), 0u);
    }
}

TEST(CountEquationRuns, CountsPrefixedRunStylesAnywhere) {
    testing::WalkDocument doc = parseBody(
        "<w:p>" + wrapping(0, kMath) + wrapping(1, kMath) +
        R"(<w:r><w:rPr><w:rStyle w:val="TarnleafEquation9"/></w:rPr></w:r>)"
        R"(<w:r><w:rPr><w:rStyle w:val="TarnleafEquation"/><w:rStyle val="TarnleafEquation1"/>)"
        R"(</w:rPr></w:r></w:p>)");
    // The two wrappings and the run styled TarnleafEquation9 make 3, since the count goes by the
    // style and needs no equation in the run. The bare prefix has no number, and the last style
    // has a val attribute without the w prefix, so neither adds to it.
    EXPECT_EQ(countEquationRuns(doc.document()), 3u);
}

}  // namespace
}  // namespace tarnleaf::core
