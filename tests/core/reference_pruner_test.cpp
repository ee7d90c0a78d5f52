/*
 * Runs pruneReferences on small WordprocessingML bodies and compares the markup left and the
 * relationship ids returned with expected values. The case tables go through one shared helper
 * that parses, prunes and compares, while the tests of counting, field marks and blocked branches
 * call the pruner directly. The random tests build trees from a fixed vocabulary and put them
 * through the feature scan, equation wrapping and pruning, with field removal last, and check
 * rules that must hold for whatever tree comes up. The walks change a document in place, so each
 * case parses its own.
 */
#include "tarnleaf/core/reference_pruner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/feature_scan.h"
#include "tarnleaf/core/fields.h"
#include "walk_fixture.h"

namespace tarnleaf::core {
namespace {

using testing::canonicalBody;
using testing::parseBody;

// One row of a case table. Both markup strings are body fragments rather than whole parts, and
// name appears only in the failure trace.
struct PruneCase {
    std::string_view name;
    std::string input;
    std::string expected;
    // The ids the pruner may keep. A row that leaves this out allows none, so a relationship
    // attribute in its input is expected to go.
    std::vector<std::string> allowed = {};
    // The ids the pruner must report as still referenced, in any order. A row that leaves this out
    // asserts an empty result, so a row with an allowed id but no used id also checks that the id
    // is not reported.
    std::vector<std::string> used = {};
};

// An unordered_set iterates in no fixed order, so the ids are put in a sorted vector before
// comparing. A failure then prints both lists in the same order.
std::vector<std::string> sorted(const std::unordered_set<std::string>& ids) {
    std::vector<std::string> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Prunes one case and checks two results: the markup left in the document and the ids returned.
// Both checks are EXPECTs, so a wrong body does not hide a wrong id set, and the rows after a
// failing one still run.
void expectPruned(const PruneCase& c) {
    SCOPED_TRACE(c.name);
    testing::WalkDocument doc = parseBody(c.input);
    const std::unordered_set<std::string> allowed(c.allowed.begin(), c.allowed.end());
    const std::unordered_set<std::string> used = pruneReferences(doc.document(), allowed);
    // The expected fragment goes through canonicalBody rather than being compared as written, so a
    // row need not be spelled exactly as the serialiser writes it.
    EXPECT_EQ(doc.body(), canonicalBody(c.expected));
    // The case is const, so its ids are copied before sorting.
    std::vector<std::string> expectedUsed = c.used;
    std::sort(expectedUsed.begin(), expectedUsed.end());
    EXPECT_EQ(sorted(used), expectedUsed);
}

// One run with visible text. Placed after a removed element it shows that the removal stopped at
// the right place, and inside a paragraph it counts as live content.
const std::string kText = "<w:r><w:t>x</w:t></w:r>";
// The view is copied into a std::string because operator+ does not join a string literal and a
// string_view.
std::string para(std::string_view inner) {
    return "<w:p>" + std::string(inner) + "</w:p>";
}

// --- attributes --------------------------------------------------------------------------------

TEST(ReferencePruner, KeepsOnlyAllowedRelationshipReferences) {
    // Relationship attributes are recognised by namespace, not by prefix: s:embed bound to the
    // Strict URI is dropped although no r: appears. In VML an unprefixed href stays for https but
    // goes for file or for no scheme, while src goes whatever it holds. The same attribute names
    // on w:p are untouched, so the element's namespace matters too. The rId9 row allows rId1,
    // which does not occur, and expects it not to be returned.
    const PruneCase cases[] = {
        {"allowed embed kept and used",
         R"(<a:blip r:embed="rId1"/>)",
         R"(<a:blip r:embed="rId1"/>)",
         {"rId1"},
         {"rId1"}},
        {"unknown embed removed",
         R"(<a:blip r:embed="rId9" cstate="print"/>)",
         R"(<a:blip cstate="print"/>)",
         {"rId1"}},
        {"link removed even when allowed",
         R"(<a:blip r:embed="rId1" r:link="rId1"/>)",
         R"(<a:blip r:embed="rId1"/>)",
         {"rId1"},
         {"rId1"}},
        {"any relationships attribute",
         R"(<v:imagedata r:id="rId2" r:pict="rId3" o:title="t"/>)",
         R"(<v:imagedata r:id="rId2" o:title="t"/>)",
         {"rId2"},
         {"rId2"}},
        {"o:relid filtered like r:id",
         R"(<v:imagedata o:relid="rId4"/><v:imagedata o:relid="rId5"/>)",
         R"(<v:imagedata/><v:imagedata o:relid="rId5"/>)",
         {"rId5"},
         {"rId5"}},
        {"Strict relationships namespace",
         R"(<a:blip xmlns:s="http://purl.oclc.org/ooxml/officeDocument/relationships" s:embed="rId7"/>)",
         R"(<a:blip xmlns:s="http://purl.oclc.org/ooxml/officeDocument/relationships"/>)"},
        {"ids compare exactly", R"(<a:blip r:embed="RID1"/>)", R"(<a:blip/>)", {"rId1"}},
        {"vml href to a file dropped", R"(<v:shape href="file:///c:/x.exe" id="s"/>)",
         R"(<v:shape id="s"/>)"},
        {"vml href https kept", R"(<v:shape href="https://x.test/"/>)",
         R"(<v:shape href="https://x.test/"/>)"},
        {"vml href without scheme dropped", R"(<v:rect href="page2.html"/>)", R"(<v:rect/>)"},
        {"href outside vml untouched", R"(<w:p href="file:///x"/>)", R"(<w:p href="file:///x"/>)"},
        // o:href is not a click target but the file a picture was linked from: a location.
        {"o:href in vml removed whatever its scheme", R"(<v:shape o:href="https://x.test/a.png"/>)",
         R"(<v:shape/>)"},
        {"vml src removed whatever its value", R"(<v:imagedata src="media/a.png"/>)",
         R"(<v:imagedata/>)"},
        {"src outside vml untouched", R"(<w:p src="http://x.test/"/>)",
         R"(<w:p src="http://x.test/"/>)"},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

// --- removed elements --------------------------------------------------------------------------

TEST(ReferencePruner, RemovesBlockedElementsWithTheirContent) {
    // Local names in the w namespace that go together with everything inside them. The list covers
    // deletions, range marks, comment marks, embedded content and the records of earlier
    // properties. cellIns is here as well, although w:ins around runs is unwrapped instead,
    // because it marks a cell and wraps no content to lift out.
    const std::string_view removed[] = {"del",
                                        "moveFrom",
                                        "delText",
                                        "delInstrText",
                                        "cellIns",
                                        "cellDel",
                                        "cellMerge",
                                        "moveFromRangeStart",
                                        "moveFromRangeEnd",
                                        "moveToRangeStart",
                                        "moveToRangeEnd",
                                        "customXmlDelRangeStart",
                                        "customXmlDelRangeEnd",
                                        "customXmlInsRangeStart",
                                        "customXmlInsRangeEnd",
                                        "customXmlMoveFromRangeStart",
                                        "customXmlMoveFromRangeEnd",
                                        "customXmlMoveToRangeStart",
                                        "customXmlMoveToRangeEnd",
                                        "commentRangeStart",
                                        "commentRangeEnd",
                                        "commentReference",
                                        "object",
                                        "control",
                                        "altChunk",
                                        "subDoc",
                                        "contentPart",
                                        "attachedTemplate",
                                        "mailMerge",
                                        "embedRegular",
                                        "embedBold",
                                        "embedItalic",
                                        "embedBoldItalic",
                                        "rPrChange",
                                        "pPrChange",
                                        "sectPrChange",
                                        "tblPrChange",
                                        "trPrChange",
                                        "tcPrChange",
                                        "numberingChange",
                                        "tblGridChange",
                                        "tblPrExChange"};
    for (std::string_view name : removed) {
        // The element holds a whole text run and an allowed id. For del the input is a paragraph
        // with a w:del around one run, followed by a second run. Only the second may remain, so
        // lifting the content out instead of dropping it would leave two.
        const std::string element = "<w:" + std::string(name) + " r:id=\"rId1\">" + kText +
                                    "</w:" + std::string(name) + ">";
        // The used list is left out on purpose: rId1 is allowed and present, but it sits on an
        // element that goes, so returning it would claim a reference the output no longer has.
        expectPruned({name, para(element + kText), para(kText), {"rId1"}});
    }
}

TEST(ReferencePruner, LeavesOtherMarkupAlone) {
    // Markup that looks close to the blocked kinds but must come through unchanged. Even the DDE
    // instruction stays, because pruneReferences does not judge field instructions;
    // removeDangerousFields does that in a separate walk.
    const std::string kept =
        para(R"(<w:smartTag w:element="x"><w:r><w:t>a</w:t></w:r></w:smartTag>)"
             R"(<w:customXml><w:r><w:t>b</w:t></w:r></w:customXml>)"
             R"(<w:bookmarkStart w:id="0" w:name="m"/><w:proofErr w:type="spellStart"/>)"
             R"(<w:permStart w:id="1"/><w:permEnd w:id="1"/><w:bookmarkEnd w:id="0"/>)"
             R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
             R"(<w:r><w:instrText>DDE x</w:instrText></w:r>)"
             R"(<w:r><w:noBreakHyphen/><w:softHyphen/><w:lastRenderedPageBreak/>)"
             R"(<w:annotationRef/></w:r>)") +
        R"(<w:sdt><w:sdtContent><w:p><w:r><w:pict><v:shape><v:textbox/></v:shape></w:pict>)"
        R"(</w:r></w:p></w:sdtContent></w:sdt>)";
    // The same string is both input and expectation, and no id is allowed or used.
    expectPruned({"passes through", kept, kept});
}

// --- the child table ---------------------------------------------------------------------------

TEST(ReferencePruner, AcceptsTrackedChanges) {
    // w:ins has two roles. Around runs it is a wrapper whose children take its place; inside w:rPr
    // or w:trPr it is a bare mark and is dropped. A w:del in w:trPr takes the whole row, so the
    // two-row table comes out with one. A namespace declared on a wrapper moves to the lifted
    // child, which is then pruned itself: q:shape gains xmlns:q and loses its file href. A w
    // prefix bound to another namespace has no effect.
    const PruneCase cases[] = {
        {"insertion and deletion in one paragraph",
         para(R"(<w:ins w:id="1"><w:r><w:t>new</w:t></w:r></w:ins>)"
              R"(<w:del w:id="2"><w:r><w:delText>old</w:delText></w:r></w:del>)"),
         para("<w:r><w:t>new</w:t></w:r>")},
        {"nested insertions unwrapped in turn",
         para(R"(<w:moveTo><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:moveTo>)"),
         para("<w:r><w:t>a</w:t></w:r>")},
        {"inserted paragraph mark removed from run properties",
         para(R"(<w:pPr><w:rPr><w:ins w:id="3"/><w:b/></w:rPr></w:pPr>)" + kText),
         para("<w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + kText)},
        {"insertion in row properties removed, row kept",
         R"(<w:tbl><w:tr><w:trPr><w:ins w:id="4"/></w:trPr><w:tc>)" + para(kText) +
             "</w:tc></w:tr></w:tbl>",
         "<w:tbl><w:tr><w:trPr/><w:tc>" + para(kText) + "</w:tc></w:tr></w:tbl>"},
        {"deleted row removed with its cells",
         R"(<w:tbl><w:tr><w:trPr><w:del w:id="5"/></w:trPr><w:tc>)" + para(kText) +
             "</w:tc></w:tr><w:tr><w:tc>" + para(kText) + "</w:tc></w:tr></w:tbl>",
         "<w:tbl><w:tr><w:tc>" + para(kText) + "</w:tc></w:tr></w:tbl>"},
        {"moved-from run removed, moved-to kept",
         para(R"(<w:moveFrom><w:r><w:t>a</w:t></w:r></w:moveFrom>)"
              R"(<w:moveTo><w:r><w:t>b</w:t></w:r></w:moveTo>)"),
         para("<w:r><w:t>b</w:t></w:r>")},
        {"run left empty by a deletion removed",
         para(R"(<w:r><w:rPr><w:i/></w:rPr><w:delText>gone</w:delText></w:r>)" + kText),
         para(kText)},
        {"Strict namespace under another prefix",
         R"(<s:p xmlns:s="http://purl.oclc.org/ooxml/wordprocessingml/main"><s:ins><s:r/></s:ins>)"
         R"(<s:del><s:r/></s:del></s:p>)",
         R"(<s:p xmlns:s="http://purl.oclc.org/ooxml/wordprocessingml/main"><s:r/></s:p>)"},
        {"usual prefix bound to a foreign namespace",
         R"(<w:del xmlns:w="urn:not-word"><w:ins/></w:del>)",
         R"(<w:del xmlns:w="urn:not-word"><w:ins/></w:del>)"},
        {"hoisted children examined in their own namespace",
         R"(<w:ins xmlns:q="urn:schemas-microsoft-com:vml"><q:shape href="file:///x"/></w:ins>)",
         R"(<q:shape xmlns:q="urn:schemas-microsoft-com:vml"/>)"},
        {"insertion inside a hyperlink",
         para(R"(<w:hyperlink w:anchor="b"><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:hyperlink>)"),
         para(R"(<w:hyperlink w:anchor="b"><w:r><w:t>a</w:t></w:r></w:hyperlink>)")},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

// A paragraph goes as a whole only when its mark is deleted, nothing live is left in it, it holds
// no section break, and a paragraph, table or content control follows. If one of these fails, the
// paragraph stays and just its deleted parts are taken out. The last paragraph of a cell is kept
// because a table cell must end with one.
TEST(ReferencePruner, RemovesFullyDeletedParagraphs) {
    // The deletion of the paragraph mark itself, recorded in the run properties inside w:pPr. It
    // is separate from the deletion of the text, which is why the rows vary the two independently.
    const std::string deletedMark = R"(<w:pPr><w:rPr><w:del w:id="9"/></w:rPr></w:pPr>)";
    const std::string deletedRun = R"(<w:r><w:delText>old</w:delText></w:r>)";
    const std::string deleted = para(deletedMark + deletedRun);
    // What a deleted paragraph becomes when it has to stay: the w:del mark leaves an empty w:rPr
    // behind, and the run goes because deleted text was all it held.
    const std::string emptied = para("<w:pPr><w:rPr/></w:pPr>");
    // In the row with several wrappers nothing survives: the inserted run holds just deleted text,
    // and the proofing mark, bookmark end, comment range and rendered page break do not count as
    // content. A bookmark start does count, since something may refer to its name, and so does an
    // element from another namespace such as m:oMath. A w:sectPr after the paragraph is not a
    // block that can take its place.
    const PruneCase cases[] = {
        {"followed by a paragraph", deleted + para(kText), para(kText)},
        {"followed by a table", deleted + "<w:tbl/>", "<w:tbl/>"},
        {"followed by a content control", deleted + "<w:sdt/>", "<w:sdt/>"},
        {"last in its cell stays, emptied",
         "<w:tbl><w:tr><w:tc>" + para(kText) + deleted + "</w:tc></w:tr></w:tbl>",
         "<w:tbl><w:tr><w:tc>" + para(kText) + emptied + "</w:tc></w:tr></w:tbl>"},
        {"followed by something else stays", deleted + "<w:sectPr/>", emptied + "<w:sectPr/>"},
        {"section break stays",
         para(R"(<w:pPr><w:sectPr/><w:rPr><w:del w:id="9"/></w:rPr></w:pPr>)" + deletedRun) +
             para(kText),
         para("<w:pPr><w:sectPr/><w:rPr/></w:pPr>") + para(kText)},
        {"paragraph with live text stays", para(deletedMark + kText) + para(kText),
         para("<w:pPr><w:rPr/></w:pPr>" + kText) + para(kText)},
        {"mark not deleted stays", para("<w:pPr/>" + deletedRun) + para(kText),
         para("<w:pPr/>") + para(kText)},
        {"only deleted content in several wrappers",
         para(deletedMark +
              R"(<w:ins><w:r><w:rPr/><w:delText>a</w:delText></w:r></w:ins><w:proofErr/>)"
              R"(<w:bookmarkEnd w:id="1"/><w:del><w:r><w:t>b</w:t></w:r></w:del>)"
              R"(<w:commentRangeStart w:id="1"/><w:r><w:lastRenderedPageBreak/></w:r>)") +
             para(kText),
         para(kText)},
        {"bookmark start keeps the paragraph",
         para(deletedMark + R"(<w:bookmarkStart w:id="1" w:name="b"/>)" + deletedRun) + para(kText),
         para(R"(<w:pPr><w:rPr/></w:pPr><w:bookmarkStart w:id="1" w:name="b"/>)") + para(kText)},
        {"foreign element keeps the paragraph", para(deletedMark + "<m:oMath/>") + para(kText),
         para("<w:pPr><w:rPr/></w:pPr><m:oMath/>") + para(kText)},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

TEST(ReferencePruner, HandlesHyperlinksAndReferences) {
    // What happens to w:hyperlink depends on what is left after its id is judged. With rId3 not
    // allowed and no anchor the link has no target, so its runs take its place and are pruned in
    // turn. With w:anchor="top" it still points inside the document and just loses r:id. A link
    // that never had an id lost nothing and stays. Header and footer references and drawing
    // hyperlinks have no content worth lifting, so without an allowed id they go entirely, and so
    // do those that carry no id at all.
    const PruneCase cases[] = {
        {"dropped target without anchor becomes its runs",
         para(R"(<w:hyperlink r:id="rId3" w:history="1">)" + kText + "</w:hyperlink>"),
         para(kText)},
        {"dropped target with anchor keeps the link",
         para(R"(<w:hyperlink r:id="rId3" w:anchor="top">)" + kText + "</w:hyperlink>"),
         para(R"(<w:hyperlink w:anchor="top">)" + kText + "</w:hyperlink>")},
        {"allowed target kept",
         para(R"(<w:hyperlink r:id="rId3">)" + kText + "</w:hyperlink>"),
         para(R"(<w:hyperlink r:id="rId3">)" + kText + "</w:hyperlink>"),
         {"rId3"},
         {"rId3"}},
        {"hyperlink without id kept", para("<w:hyperlink>" + kText + "</w:hyperlink>"),
         para("<w:hyperlink>" + kText + "</w:hyperlink>")},
        {"unwrapped hyperlink content is pruned",
         para(R"(<w:hyperlink r:id="rId3"><w:del>)" + kText + "</w:del>" + kText +
              "</w:hyperlink>"),
         para(kText)},
        {"header to a sanitised part stays, missing one goes",
         R"(<w:sectPr><w:headerReference w:type="default" r:id="rId7"/>)"
         R"(<w:footerReference w:type="default" r:id="rId8"/><w:headerReference w:type="first"/>)"
         R"(</w:sectPr>)",
         R"(<w:sectPr><w:headerReference w:type="default" r:id="rId7"/></w:sectPr>)",
         {"rId7"},
         {"rId7"}},
        {"printer settings and recipient data",
         R"(<w:printerSettings r:id="rId1"/><w:recipientData r:id="rId2"/>)",
         "",
         {"rId3"}},
        {"drawing hyperlinks",
         R"(<a:hlinkClick r:id="rId1"/><a:hlinkHover r:id="rId2"/><a:hlinkMouseOver/>)",
         R"(<a:hlinkClick r:id="rId1"/>)",
         {"rId1"},
         {"rId1"}},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

TEST(ReferencePruner, RemovesObjectsAndTheRunsTheyLeaveEmpty) {
    // Removal spreads upwards, but only through elements that the removal itself emptied. In the
    // svg row svgBlip goes, which empties a:ext, which empties a:extLst, and the blip is left bare
    // with rId1 as the sole used id although rId2 is allowed too. A run or a:ext that was empty in
    // the input stays. A picture needs both a blip in its fill and shape properties; lacking
    // either, pic:pic goes and a:graphicData remains.
    const PruneCase cases[] = {
        {"run holding only an object",
         para(R"(<w:r><w:rPr><w:b/></w:rPr><w:object><v:shape/><o:OLEObject r:id="rId1"/>)"
              R"(</w:object></w:r>)" +
              kText),
         para(kText),
         {"rId1"}},
        {"run with text keeps the text", para(R"(<w:r><w:object/><w:t>x</w:t></w:r>)"),
         para(kText)},
        {"run that was empty before stays", para("<w:r/>"), para("<w:r/>")},
        {"chart reference leaves the graphic frame",
         R"(<a:graphic><a:graphicData uri="c"><c:chart r:id="rId1"/></a:graphicData></a:graphic>)",
         R"(<a:graphic><a:graphicData uri="c"/></a:graphic>)",
         {"rId1"}},
        {"graphic without data removed", R"(<w:r><w:drawing><a:graphic/></w:drawing></w:r>)",
         R"(<w:r><w:drawing/></w:r>)"},
        {"smartart and chartex", R"(<dgm:relIds r:dm="rId1"/><cx:chart r:id="rId2"/>)", ""},
        {"ole object, content part and svg outside runs",
         R"(<o:OLEObject/><w14:contentPart r:id="rId1"/><asvg:svgBlip r:embed="rId2"/>)",
         "",
         {"rId1", "rId2"}},
        {"svg extension emptied removes ext and extLst",
         R"(<a:blip r:embed="rId1"><a:extLst><a:ext uri="{96DAC541}">)"
         R"(<asvg:svgBlip r:embed="rId2"/></a:ext></a:extLst></a:blip>)",
         R"(<a:blip r:embed="rId1"/>)",
         {"rId1", "rId2"},
         {"rId1"}},
        {"extLst with another extension stays",
         R"(<a:extLst><a:ext uri="1"><asvg:svgBlip/></a:ext><a:ext uri="2"><x/></a:ext></a:extLst>)",
         R"(<a:extLst><a:ext uri="2"><x/></a:ext></a:extLst>)"},
        {"ext that was empty before stays", R"(<a:extLst><a:ext uri="1"/></a:extLst>)",
         R"(<a:extLst><a:ext uri="1"/></a:extLst>)"},
        {"picture whose blip fill lacks a blip removed",
         R"(<a:graphicData><pic:pic><pic:blipFill/><pic:spPr/></pic:pic></a:graphicData>)",
         "<a:graphicData/>"},
        {"picture without shape properties removed",
         R"(<a:graphicData><pic:pic><pic:blipFill><a:blip/></pic:blipFill></pic:pic></a:graphicData>)",
         "<a:graphicData/>"},
        {"complete picture stays",
         R"(<pic:pic><pic:blipFill><a:blip r:embed="rId1"/></pic:blipFill><pic:spPr/></pic:pic>)",
         R"(<pic:pic><pic:blipFill><a:blip r:embed="rId1"/></pic:blipFill><pic:spPr/></pic:pic>)",
         {"rId1"},
         {"rId1"}},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

// In math a deletion is recorded in the properties of the element it applies to, and the whole
// element goes with it. For m:r the mark sits in w:rPr; for a structure it sits in m:ctrlPr inside
// the properties named after it, m:fPr for m:f and m:naryPr for m:nary.
TEST(ReferencePruner, RemovesDeletedMath) {
    // The m:f row with an m:radPr checks that pairing: the properties belong to another kind of
    // element, so the fraction stays and just the w:del mark goes. An insertion mark is dropped
    // likewise, and its run is kept.
    const PruneCase cases[] = {
        {"deleted math run",
         R"(<m:oMath><m:r><w:rPr><w:del w:id="1"/></w:rPr><m:t>a</m:t></m:r>)"
         R"(<m:r><m:t>b</m:t></m:r></m:oMath>)",
         R"(<m:oMath><m:r><m:t>b</m:t></m:r></m:oMath>)"},
        {"moved-from fraction",
         R"(<m:oMath><m:f><m:fPr><m:ctrlPr><w:moveFrom w:id="1"/></m:ctrlPr></m:fPr>)"
         R"(<m:num/><m:den/></m:f><m:r><m:t>c</m:t></m:r></m:oMath>)",
         R"(<m:oMath><m:r><m:t>c</m:t></m:r></m:oMath>)"},
        {"n-ary with a deletion",
         R"(<m:oMath><m:nary><m:naryPr><m:ctrlPr><w:del/></m:ctrlPr></m:naryPr></m:nary></m:oMath>)",
         "<m:oMath/>"},
        {"other element's properties do not count",
         R"(<m:oMath><m:f><m:radPr><m:ctrlPr><w:del/></m:ctrlPr></m:radPr></m:f></m:oMath>)",
         R"(<m:oMath><m:f><m:radPr><m:ctrlPr/></m:radPr></m:f></m:oMath>)"},
        {"inserted math run kept",
         R"(<m:oMath><m:r><w:rPr><w:ins w:id="1"/></w:rPr><m:t>a</m:t></m:r></m:oMath>)",
         R"(<m:oMath><m:r><w:rPr/><m:t>a</m:t></m:r></m:oMath>)"},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

// --- AlternateContent --------------------------------------------------------------------------

std::string alternate(std::string_view choice, std::string_view fallback) {
    // Builds an AlternateContent with one Choice. Both branches are inserted as given, so a caller
    // can pass several elements, or text, in either.
    std::string out = R"(<mc:AlternateContent><mc:Choice Requires="wps">)";
    out += choice;
    out += "</mc:Choice>";
    // An empty fallback writes no Fallback element at all. A case that wants one without elements
    // must pass a blank, or spell the markup out by hand.
    if (!fallback.empty()) {
        out += "<mc:Fallback>";
        out += fallback;
        out += "</mc:Fallback>";
    }
    out += "</mc:AlternateContent>";
    return out;
}

// A blocked element in the Choice makes the Fallback's content replace the whole AlternateContent.
// Without one the AlternateContent stays with both branches.
TEST(ReferencePruner, EveryBlockedElementTurnsAChoiceDownWhereverItSits) {
    // The branch check looks at a name's local part before it resolves the prefix, so each kind
    // of blocked element must still be found, deep inside the branch and under its own prefix.
    const std::string_view blocked[] = {
        "<w:object/>",
        "<w:control/>",
        "<w:altChunk/>",
        "<w:subDoc/>",
        "<w:contentPart/>",
        "<c:chart/>",
        "<cx:chart/>",
        "<dgm:relIds/>",
        "<o:OLEObject/>",
        "<w14:contentPart/>",
        R"(<q:chart xmlns:q="http://schemas.openxmlformats.org/drawingml/2006/chart"/>)"};
    // Plain text that is clean in itself, so the outcome depends on the Choice alone.
    const std::string kept = "<w:t>fallback</w:t>";
    for (const std::string_view element : blocked) {
        SCOPED_TRACE(element);
        // The element sits two levels down and behind harmless text, so a check of the branch's
        // direct children or of its first node would not find it.
        const std::string choice =
            "<w:t>a</w:t><w:smartTag><w:r>" + std::string(element) + "</w:r></w:smartTag>";
        testing::WalkDocument doc = parseBody("<w:r>" + alternate(choice, kept) + "</w:r>");
        (void)pruneReferences(doc.document(), {});
        EXPECT_EQ(doc.body(), canonicalBody("<w:r>" + kept + "</w:r>"));
    }
    // The same local names elsewhere block nothing.
    for (const std::string_view element :
         {"<w:chart/>", "<v:object/>", R"(<q:object xmlns:q="urn:q"/>)"}) {
        SCOPED_TRACE(element);
        // A blocked local name in a namespace where it means nothing special: chart under w,
        // object under v and under a private URI. A check that stopped at the local name would
        // turn these branches down.
        const std::string choice = "<w:t>a</w:t>" + std::string(element);
        testing::WalkDocument doc = parseBody("<w:r>" + alternate(choice, kept) + "</w:r>");
        (void)pruneReferences(doc.document(), {});
        EXPECT_EQ(doc.body(), canonicalBody("<w:r>" + alternate(choice, kept) + "</w:r>"));
    }
}

TEST(ReferencePruner, ResolvesAlternateContent) {
    // Blocked in a Choice because of the chart, whether or not rId1 is allowed.
    const std::string chart = R"(<w:drawing><c:chart r:id="rId1"/></w:drawing>)";
    // Acceptable as a Fallback. Its r:id survives only in the rows that allow rId2.
    const std::string picture = R"(<w:pict><v:shape><v:imagedata r:id="rId2"/></v:shape></w:pict>)";
    // Blocked in either branch, so pairing it with the chart leaves nothing to fall back on.
    const std::string ole = R"(<w:object><o:OLEObject r:id="rId3"/></w:object>)";
    const std::string shape = R"(<w:drawing><wps:wsp/></w:drawing>)";
    // Holds the fill and the shape properties, so a pic:pic containing it is complete and is not
    // removed for lacking a part.
    const std::string blip = R"(<pic:blipFill><a:blip r:embed="rId2"/></pic:blipFill><pic:spPr/>)";
    // Outside a picture a clean first Choice keeps the AlternateContent; otherwise the last
    // Fallback is hoisted if clean, and failing that all of it goes, along with a run this
    // empties. A clean second Choice does not help. In pic:pic the AlternateContent never stays: a
    // clean Fallback wins, then a clean Choice, so the row with rId2 and rId4 returns rId4 alone.
    // Hoisted elements take the declarations of both wrappers, hence z and q on q:shape, while
    // text is hoisted as it is.
    const PruneCase cases[] = {
        {"clean choice kept, both branches pruned",
         "<w:r>" + alternate(shape + R"(<w:del/>)", picture + R"(<w:del/>)") + "</w:r>",
         "<w:r>" + alternate(shape, R"(<w:pict><v:shape><v:imagedata/></v:shape></w:pict>)") +
             "</w:r>"},
        {"chart replaced by its picture fallback",
         "<w:r>" + alternate(chart, picture) + "</w:r>",
         "<w:r>" + picture + "</w:r>",
         {"rId2"},
         {"rId2"}},
        {"chart with an ole fallback removed, run goes too",
         para(R"(<w:r><w:rPr/>)" + alternate(chart, ole) + "</w:r>" + kText),
         para(kText),
         {"rId1", "rId2", "rId3"}},
        {"blocked choice without fallback removed",
         "<w:r>" + alternate(ole, "") + "<w:t>k</w:t></w:r>", "<w:r><w:t>k</w:t></w:r>"},
        {"first choice decides",
         R"(<w:r><mc:AlternateContent><mc:Choice>)" + ole + "</mc:Choice><mc:Choice>" + shape +
             "</mc:Choice><mc:Fallback/></mc:AlternateContent></w:r>",
         ""},
        {"last fallback decides",
         "<w:r><mc:AlternateContent><mc:Choice>" + chart + "</mc:Choice><mc:Fallback>" + picture +
             "</mc:Fallback><mc:Fallback>" + ole + "</mc:Fallback></mc:AlternateContent></w:r>",
         ""},
        {"declarations carried onto hoisted content",
         R"(<w:r><mc:AlternateContent xmlns:q="urn:schemas-microsoft-com:vml"><mc:Choice>)" +
             chart +
             R"(</mc:Choice><mc:Fallback xmlns:z="urn:z"><q:shape/>t</mc:Fallback>)"
             "</mc:AlternateContent></w:r>",
         R"(<w:r><q:shape xmlns:z="urn:z" xmlns:q="urn:schemas-microsoft-com:vml"/>t</w:r>)"},
        {"empty chosen branch", "<w:r>" + alternate(chart, " ") + "<w:t>k</w:t></w:r>",
         "<w:r> <w:t>k</w:t></w:r>"},
        {"in a picture the fallback wins even against a clean choice",
         "<pic:pic>" + alternate(blip, R"(<pic:blipFill><a:blip r:embed="rId4"/></pic:blipFill>)") +
             "<pic:spPr/></pic:pic>",
         R"(<pic:pic><pic:blipFill><a:blip r:embed="rId4"/></pic:blipFill><pic:spPr/></pic:pic>)",
         {"rId2", "rId4"},
         {"rId4"}},
        {"in a picture a clean choice is used without fallback",
         "<pic:pic>" + alternate(R"(<pic:blipFill><a:blip r:embed="rId2"/></pic:blipFill>)", "") +
             "<pic:spPr/></pic:pic>",
         R"(<pic:pic><pic:blipFill><a:blip r:embed="rId2"/></pic:blipFill><pic:spPr/></pic:pic>)",
         {"rId2"},
         {"rId2"}},
        {"in a picture with nothing clean the alternate content goes",
         "<a:graphicData><pic:pic>" + alternate(ole, ole) + blip + "</pic:pic></a:graphicData>",
         R"(<a:graphicData><pic:pic>)" + blip + "</pic:pic></a:graphicData>",
         {"rId2"},
         {"rId2"}},
    };
    for (const PruneCase& c : cases)
        expectPruned(c);
}

// --- random trees through the whole walk sequence ----------------------------------------------

namespace random_trees {

// An element the random trees can contain, with its attributes as ready-made markup.
struct Vocabulary {
    std::string_view name;
    // Either empty or starting with a space, because grow writes it directly after the name.
    std::string_view attributes;
};

// The names are those the walks treat specially plus the containers around them. Some appear more
// than once with different attributes, as w:fldChar does for begin, separate and end, which also
// makes them more frequent. Relationship ids are rId1, which the random tests allow, and rId2,
// which they do not; leftBehind relies on this split.
constexpr Vocabulary kElements[] = {
    {"w:p", ""},
    {"w:r", ""},
    {"w:t", ""},
    {"w:ins", ""},
    {"w:del", ""},
    {"w:moveTo", ""},
    {"w:moveFrom", ""},
    {"w:rPr", ""},
    {"w:pPr", ""},
    {"w:sectPr", ""},
    {"w:tbl", ""},
    {"w:tr", ""},
    {"w:trPr", ""},
    {"w:tc", ""},
    {"w:hyperlink", R"( r:id="rId1")"},
    {"w:hyperlink", R"( r:id="rId2" w:anchor="a")"},
    {"w:fldSimple", R"( w:instr="PAGE")"},
    {"w:fldSimple", R"( w:instr="INCLUDETEXT x")"},
    {"w:fldChar", R"( w:fldCharType="begin")"},
    {"w:fldChar", R"( w:fldCharType="separate")"},
    {"w:fldChar", R"( w:fldCharType="end")"},
    {"w:instrText", ""},
    {"w:object", ""},
    {"w:control", R"( r:id="rId1")"},
    {"w:sdt", ""},
    {"w:sdtContent", ""},
    {"w:smartTag", ""},
    {"w:rStyle", R"( w:val="TarnleafEquation0")"},
    {"w:commentReference", ""},
    {"w:headerReference", R"( r:id="rId2")"},
    {"mc:AlternateContent", R"( xmlns:tlmath="urn:tarnleaf:math")"},
    {"mc:Choice", R"( Requires="tlmath")"},
    {"mc:Fallback", ""},
    {"m:oMath", ""},
    {"m:oMathPara", ""},
    {"m:r", ""},
    {"m:t", ""},
    {"m:f", ""},
    {"m:fPr", ""},
    {"m:ctrlPr", ""},
    {"pic:pic", ""},
    {"pic:blipFill", ""},
    {"pic:spPr", ""},
    {"a:blip", R"( r:embed="rId1" r:link="rId2")"},
    {"a:graphic", ""},
    {"a:graphicData", ""},
    {"a:extLst", ""},
    {"a:ext", ""},
    {"asvg:svgBlip", R"( r:embed="rId2")"},
    {"c:chart", R"( r:id="rId1")"},
    {"w:pict", ""},
    {"v:shape", R"( href="file:///x")"},
    {"v:textbox", ""},
    {"o:OLEObject", ""},
};

// Appends a random run of children to out, recursing for the content of each element. The choice
// ignores the schema, so a table row can land inside a math run. The result is still well formed,
// because each start tag is closed after its own content and the text holds no markup characters.
void grow(std::mt19937& random, std::string& out, int depth) {
    // Up to four children per level. From depth 8 on the divisor is 1, the remainder is 0 and the
    // recursion stops, so elements nest at most eight deep. Plain remainders are used on mt19937,
    // whose sequence the standard fixes, so a seed gives the same trees on every platform.
    const std::size_t children = random() % (depth > 7 ? 1 : 5);
    for (std::size_t i = 0; i < children; ++i) {
        // About one child in six is text, either a field instruction or an equation placeholder.
        // Either can land in any element, including ones where it has no meaning.
        if (random() % 6 == 0) {
            out += random() % 2 ? "DDE x" : "[Equation]";
            continue;
        }
        const Vocabulary& element = kElements[random() % std::size(kElements)];
        out += "<";
        out += element.name;
        out += element.attributes;
        out += ">";
        grow(random, out, depth + 1);
        out += "</";
        out += element.name;
        out += ">";
    }
}

// Elements and attributes that must not survive the walks anywhere in a part.
bool leftBehind(NamespaceScope& scope, pugi::xml_node element, std::string& what) {
    // The element's own declarations are pushed before its name is resolved, since it may declare
    // the prefix it uses. The mark taken first lets the scope be cut back at the end, so a sibling
    // does not inherit them.
    const std::size_t mark = scope.size();
    scope.pushDeclarations(element);
    const ResolvedName name = scope.resolveElement(element);
    bool found = false;
    // ins and moveTo count as left behind even though their content is kept: as wrappers they
    // should have been replaced by their children, and as marks dropped. fldSimple is listed
    // because field removal has run by the time this is called.
    if (name.ns == NamespaceId::Wordprocessing &&
        (name.local == "del" || name.local == "moveFrom" || name.local == "ins" ||
         name.local == "moveTo" || name.local == "object" || name.local == "control" ||
         name.local == "fldSimple" || name.local == "commentReference")) {
        found = true;
    }
    if (name.is(NamespaceId::DrawingChart, "chart") ||
        name.is(NamespaceId::VmlOffice, "OLEObject") || name.is(NamespaceId::Svg, "svgBlip")) {
        found = true;
    }
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const ResolvedName attribute = scope.resolveAttribute(a);
        if (attribute.is(NamespaceId::Relationships, "link") ||
            (attribute.ns == NamespaceId::Relationships && std::string_view(a.value()) != "rId1") ||
            (name.ns == NamespaceId::Vml && attribute.is(NamespaceId::None, "href"))) {
            found = true;
        }
    }
    // Set only where the element itself is at fault. A parent whose child was found has already
    // passed this line, so the innermost name is the one reported.
    if (found) what = element.name();
    // Stops at the first find. The loop ends instead of returning, so the truncate below still
    // runs.
    for (pugi::xml_node child = element.first_child(); child && !found;
         child = child.next_sibling()) {
        if (child.type() == pugi::node_element) found = leftBehind(scope, child, what);
    }
    scope.truncate(mark);
    return found;
}

}  // namespace random_trees

// The feature scan and the pruner can meet the same external picture, so the pruner must add just
// what the scan did not count, and add one per picture rather than one per attribute.
TEST(ReferencePruner, CountsEachReferenceItRemovesOnce) {
    struct CountCase {
        std::string_view name;
        std::string input;
        bool scanned;  // the feature scan has counted the part's pictures that name externals
        std::uint32_t remoteImages;
        std::uint32_t externalContent;
    };
    // With scanned true, a picture naming rExt counts 0 even if it also has a remote src, because
    // the scan counted it; with scanned false the same id counts 1. src and o:href on one v:fill
    // make 1, while v:fill and v:stroke with a src each make 2. A blank src counts 0. Ids in the
    // dropped set count whether scanned or not, but an id in neither set does not. A drawing in a
    // Fallback adds nothing, and a frame source given as a value goes to externalContent.
    const CountCase cases[] = {
        {"remote src", R"(<v:imagedata src="http://x.test/a.png"/>)", true, 1, 0},
        {"blank src names nothing", R"(<v:imagedata src=" "/>)", true, 0, 0},
        {"src and o:href of one picture", R"(<v:fill src="http://x.test/a" o:href="\h\s\a"/>)",
         true, 1, 0},
        {"two pictures", R"(<v:fill src="http://x.test/a"/><v:stroke src="http://x.test/b"/>)",
         true, 2, 0},
        {"counted by the scan already", R"(<v:imagedata r:id="rExt" src="http://x.test/a"/>)", true,
         0, 0},
        {"linked picture in a part the scan does not walk", R"(<a:blip r:link="rExt"/>)", false, 1,
         0},
        {"external picture in a part the scan does not walk", R"(<v:imagedata r:id="rExt"/>)",
         false, 1, 0},
        {"dropped picture", R"(<a:blip r:embed="rSvg"/><v:imagedata o:relid="rSvg"/>)", true, 2, 0},
        {"unknown id is no picture left out", R"(<a:blip r:embed="rNone"/>)", true, 0, 0},
        {"fallback drawing is not counted",
         R"(<mc:AlternateContent><mc:Choice Requires="wps"><w:p/></mc:Choice><mc:Fallback>)"
         R"(<v:imagedata src="http://x.test/a"/></mc:Fallback></mc:AlternateContent>)",
         true, 0, 0},
        {"frame source value", R"(<w:frame><w:sourceFileName w:val="http://x.test/f"/></w:frame>)",
         true, 0, 1},
        {"frame source through a relationship was counted with it",
         R"(<w:frame><w:sourceFileName r:id="rExt"/></w:frame>)", true, 0, 0},
        {"click target is not counted", R"(<v:shape href="file:///x"/>)", true, 0, 0},
    };
    // Two separate sets: rExt stands for a relationship with an external target, rSvg for an image
    // that was left out. rNone from the table is in neither.
    const std::unordered_set<std::string> external = {"rExt"};
    const std::unordered_set<std::string> dropped = {"rSvg"};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.input);
        // Fresh for each case, so the expected numbers are totals and not differences. It is
        // declared before the struct that points to it and outlives the call.
        FeatureCounters counters;
        PruneCounting counting;
        counting.counters = &counters;
        counting.externalIds = &external;
        counting.scanned = c.scanned;
        counting.droppedImageIds = &dropped;
        (void)pruneReferences(doc.document(), {}, counting);
        EXPECT_EQ(counters[FeatureCode::RemoteImage], c.remoteImages);
        EXPECT_EQ(counters[FeatureCode::ExternalContent], c.externalContent);
        // Counting must not replace removal: the remote address has to be gone from the output
        // whether or not the row expects a count.
        EXPECT_EQ(doc.body().find("x.test"), std::string::npos) << doc.body();
    }
}

TEST(SanitiserWalks, RandomTreesKeepTheirInvariants) {
    // A fixed seed keeps the 3000 trees the same from run to run, and the trace prints the body,
    // so a failing tree can be copied into a case of its own.
    std::mt19937 random(20261213);
    // The scan treats rId2 as external while the pruner is given rId1 alone, so both outcomes for
    // an id turn up in the trees.
    const std::unordered_set<std::string> external = {"rId2"};
    const std::unordered_set<std::string> allowed = {"rId1"};
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string body;
        random_trees::grow(random, body, 0);
        SCOPED_TRACE(body);
        std::string text = testing::wrapBody(body);
        // The second pass starts from the first pass's output, so the rules must also hold for a
        // document that has already been through the walks.
        for (int pass = 0; pass < 2; ++pass) {
            testing::WalkDocument doc(text);
            FeatureCounters counters;
            // The order matters: wrapping takes the scan's result and works on the document as it
            // was scanned, so pruning and field removal, which delete nodes, come after both.
            FeatureScanResult scan = scanFeatures(doc.document(), external, counters);
            const std::uint32_t wrapped = wrapEquations(doc.document(), scan, counters);
            const std::unordered_set<std::string> used = pruneReferences(doc.document(), allowed);
            removeDangerousFields(doc.document());
            // A bound and not an equality, because pruning may remove a run that wrapping
            // produced. The vocabulary can also give a run the equation style by itself, so the
            // bound fails if such runs survive on top of the wrapped ones.
            EXPECT_LE(countEquationRuns(doc.document()), wrapped);
            for (const std::string& id : used)
                EXPECT_EQ(id, "rId1");
            // Starts empty. leftBehind pushes the declarations of the root element itself, which
            // is where the usual prefixes are looked up.
            NamespaceScope scope;
            std::string what;
            EXPECT_FALSE(random_trees::leftBehind(scope, doc.document().document_element(), what))
                << what;
            // The serialised text is both what is parsed again below and the input of the next
            // pass.
            text = doc.whole();
            core::XmlPart reparsed;
            reparsed.text = text;
            OpenError error;
            // An ASSERT, because a text that does not parse would make the next pass and the
            // remaining trees say nothing useful.
            ASSERT_TRUE(parseXmlPart(reparsed, OpenLimits{}, error)) << text;
        }
    }
}

// The sanitiser runs the field remover only when the pruner says a field mark may be left, so a
// part where it says none must be one the remover would not change, and the pruner's count of
// equation runs must be the one the remover would have made.
TEST(SanitiserWalks, WithoutAFieldMarkThePrunerStandsInForTheFieldRemover) {
    struct MarkCase {
        std::string_view name;
        std::string body;
        // The value expected in fieldMarksKept, which tells the caller whether field removal still
        // has work to do.
        bool kept;
    };
    // The flag describes the document after pruning. A begin mark inside w:del goes with the
    // deletion and gives false, while a w:fldSimple gives true although the input has no
    // w:fldChar. The INCLUDETEXT field also gives true, as the pruner leaves the verdict on the
    // instruction to the later walk.
    const std::vector<MarkCase> cases = {
        {"no field", "<w:p><w:r><w:t>x</w:t></w:r></w:p>", false},
        {"complex field",
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>)"
         R"(INCLUDETEXT x</w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)",
         true},
        {"page field made into marks", R"(<w:p><w:fldSimple w:instr="PAGE"/></w:p>)", true},
        {"field mark in deleted text",
         R"(<w:p><w:del><w:r><w:fldChar w:fldCharType="begin"/></w:r></w:del></w:p>)", false},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.body);
        bool kept = false;
        PruneCounting counting;
        // An output pointer: the pruner writes the flag through it, so the variable has to live
        // until the call returns.
        counting.fieldMarksKept = &kept;
        (void)pruneReferences(doc.document(), {}, counting);
        EXPECT_EQ(kept, c.kept);
    }

    struct StyleCase {
        std::string_view name;
        std::string body;
        // Runs with the equation style that are still in the document after pruning, not those met
        // on the way.
        std::uint32_t runs;
    };
    const std::string style = R"(<w:rPr><w:rStyle w:val="TarnleafEquation0"/></w:rPr>)";
    // The last two rows are the hard ones. A styled run in a deleted row must not be counted at
    // all. A run holding w:object passes its style first, then loses the object and is removed
    // because only properties remain, so a count taken when the style was seen has to be taken
    // back.
    const std::vector<StyleCase> styleCases = {
        {"kept run", "<w:p><w:r>" + style + "<w:t>x</w:t></w:r></w:p>", 1},
        {"other style", R"(<w:p><w:r><w:rPr><w:rStyle w:val="Strong"/></w:rPr></w:r></w:p>)", 0},
        {"removed with its deleted row",
         "<w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p><w:r>" + style +
             "</w:r></w:p></w:tc></w:tr></w:tbl>",
         0},
        {"run left with its properties only is removed after its style was seen",
         "<w:p><w:r>" + style + "<w:object/></w:r></w:p>", 0},
    };
    for (const StyleCase& c : styleCases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.body);
        // A start value that no row expects. With 0 here, a row expecting 0 would pass even if the
        // pruner wrote nothing.
        std::uint32_t runs = 99;
        PruneCounting counting;
        counting.equationRunsKept = &runs;
        (void)pruneReferences(doc.document(), {}, counting);
        EXPECT_EQ(runs, c.runs);
        // The same number from a separate walk over the pruned document, so the running count is
        // checked against what is really there.
        EXPECT_EQ(countEquationRuns(doc.document()), c.runs);
    }

    // A second seed, so these trees differ from those of the invariants test.
    std::mt19937 random(20261214);
    const std::unordered_set<std::string> allowed = {"rId1"};
    // The scan is given no external ids here, since its counters are not checked in this loop.
    const std::unordered_set<std::string> noIds;
    int withoutMarks = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string body;
        random_trees::grow(random, body, 0);
        SCOPED_TRACE(body);
        testing::WalkDocument doc(testing::wrapBody(body));
        FeatureCounters counters;
        FeatureScanResult scan = scanFeatures(doc.document(), noIds, counters);
        (void)wrapEquations(doc.document(), scan, counters);
        bool kept = false;
        std::uint32_t runs = 0;
        PruneCounting counting;
        counting.fieldMarksKept = &kept;
        counting.equationRunsKept = &runs;
        (void)pruneReferences(doc.document(), allowed, counting);
        // With a field mark left the remover has to run anyway and may change the document, so
        // there is nothing to compare.
        if (kept) continue;
        ++withoutMarks;
        // Taken after pruning and before the remover runs, since the remover works on the same
        // document.
        const std::string pruned = doc.whole();
        // Both halves are needed for skipping the remover: it must arrive at the pruner's count,
        // and it must leave the text exactly as it was.
        EXPECT_EQ(removeDangerousFieldsCountingEquationRuns(doc.document()), runs);
        EXPECT_EQ(doc.whole(), pruned);
    }
    // Keeps the loop from passing emptily. If nearly all trees kept a field mark, the comparisons
    // above would hardly run; more than 100 of the 3000 must reach them.
    EXPECT_GT(withoutMarks, 100);
}

}  // namespace
}  // namespace tarnleaf::core
