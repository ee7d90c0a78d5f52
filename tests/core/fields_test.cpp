/*
 * Checks the handling of Word field instructions from raw text up to edited XML. Instruction
 * strings are split into tokens and classified, event sequences are fed to a tracker that counts
 * fields, and whole documents are parsed, changed in place and compared as XML. The later stages
 * rest on the earlier rules: a keyword that the classifier calls dangerous is what the tracker
 * counts and what the remover strips. Tables of cases carry the inputs, and a scoped trace names
 * the row that failed, since the assertions sit in shared loops.
 */
#include "tarnleaf/core/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/reference_pruner.h"
#include "walk_fixture.h"

namespace tarnleaf::core {
namespace {

using testing::canonicalBody;
using testing::parseBody;

// Joins count copies of piece with nothing between them, so a caller that needs separate tokens
// has to put the space into piece itself. A count of zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// --- tokenizeFieldInstruction ------------------------------------------------------------------

struct TokenCase {
    std::string_view name;
    // Owns its characters, because the tokenizer returns string views and the text they refer to
    // has to last until the comparison is done.
    std::string instruction;
    std::vector<std::string_view> tokens;
};

// A quote ends the word before it and opens a new token, and a backslash has no special meaning.
// In the last row the input A "b\" c" therefore closes its quoted token at the second quote and
// yields b\, then c as a plain word. The final quote opens a token with nothing after it, which
// gives the empty fourth entry.
TEST(TokenizeFieldInstruction, SplitsOnWhitespaceAndQuotes) {
    const TokenCase cases[] = {
        {"empty", "", {}},
        {"only separators", " \t\r\n\v\f", {}},
        {"plain words", "  DDE   Excel  Sheet1 ", {"DDE", "Excel", "Sheet1"}},
        {"control bytes 9 to 13 separate", "A\tB\nC\vD\fE\rF", {"A", "B", "C", "D", "E", "F"}},
        {"quoted token keeps its spaces", "LINK \"C:\\a b.xls\" x", {"LINK", "C:\\a b.xls", "x"}},
        {"quote starts a new token",
         "HYPERLINK\"https://x\"tail",
         {"HYPERLINK", "https://x", "tail"}},
        {"empty quotes give an empty token", "A \"\" B", {"A", "", "B"}},
        {"missing closing quote takes the rest", "A \"b c d", {"A", "b c d"}},
        {"no escapes inside quotes", "A \"b\\\" c\"", {"A", "b\\", "c", ""}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizeFieldInstruction(c.instruction), c.tokens);
    }
}

// Seventy words go in and exactly kMaxFieldTokens come out, so the surplus is dropped silently and
// a long instruction still gives a usable list. Callers cannot tell from the result that something
// was cut off.
TEST(TokenizeFieldInstruction, StopsAfterSixtyFourTokens) {
    const std::string instruction = repeated("t ", 70);
    const std::vector<std::string_view> tokens = tokenizeFieldInstruction(instruction);
    EXPECT_EQ(tokens.size(), kMaxFieldTokens);
}

// --- classifyFieldInstruction ------------------------------------------------------------------

struct ClassCase {
    std::string_view name;
    std::string instruction;
    FieldClass expected;
};

// The first token picks the class, compared as a whole word and without regard to case, and quotes
// around it change nothing. Only HYPERLINK looks further, for its first token that is neither a
// switch nor a switch's argument. A scheme such as https or mailto makes that target ordinary,
// while file, javascript and a bare relative path do not.
TEST(ClassifyFieldInstruction, FollowsTheKeywordTable) {
    // The hyperlink rows pin down which switches swallow the next token. In \o "tip"
    // "javascript:x" the tip belongs to \o, so the target is javascript:x and the field is unsafe.
    // \t also takes an argument, so \t "file:x" leaves no target at all, whereas \h takes none and
    // the same file:x becomes the target. An empty quoted token counts as the target too, which is
    // why the file:x behind it is not looked at.
    const ClassCase cases[] = {
        {"empty", "", FieldClass::Ordinary},
        {"toc", " TOC \\o \"1-3\" ", FieldClass::Ordinary},
        {"lower-case includepicture", "includepicture \"http://evil/x.png\" \\d",
         FieldClass::ExternalContent},
        {"includetext", "INCLUDETEXT \"c:\\\\secret.docx\"", FieldClass::ExternalContent},
        {"include", "Include x", FieldClass::ExternalContent},
        {"link", "LINK Excel.Sheet.8 \"book.xls\" \"A1\"", FieldClass::ExternalContent},
        {"import", "IMPORT x.wmf", FieldClass::ExternalContent},
        {"a longer word is not a keyword", "INCLUDEPICTURES x", FieldClass::Ordinary},
        {"dde", "DDE Excel \"book.xls\" R1C1", FieldClass::Dde},
        {"ddeauto mixed case", "DdeAuto cmd \"/c calc\"", FieldClass::Dde},
        {"quoted keyword still counts", "\"DDE\" x", FieldClass::Dde},
        {"hyperlink https", "HYPERLINK \"https://example.com\"", FieldClass::Ordinary},
        {"hyperlink upper-case scheme", "HYPERLINK \"HTTPS://example.com\"", FieldClass::Ordinary},
        {"hyperlink mailto", "HYPERLINK mailto:a@b.c", FieldClass::Ordinary},
        {"hyperlink file", "HYPERLINK \"file:///c:/windows/calc.exe\"",
         FieldClass::UnsafeHyperlink},
        {"hyperlink relative path", "HYPERLINK \"other.docx\"", FieldClass::UnsafeHyperlink},
        {"hyperlink only a bookmark", "HYPERLINK \\l \"_Toc1\"", FieldClass::Ordinary},
        {"switch argument is not the target", "HYPERLINK \\o \"tip\" \"javascript:x\"",
         FieldClass::UnsafeHyperlink},
        {"lower-case switch takes its argument", "HYPERLINK \\t \"file:x\"", FieldClass::Ordinary},
        {"other switch skips only itself", "HYPERLINK \\h \"file:x\"", FieldClass::UnsafeHyperlink},
        {"bookmark then unsafe target", "HYPERLINK \\l \"bm\" \"file:x\"",
         FieldClass::UnsafeHyperlink},
        {"empty target", "HYPERLINK \"\" \"file:x\"", FieldClass::Ordinary},
        {"no target", "HYPERLINK", FieldClass::Ordinary},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyFieldInstruction(c.instruction), c.expected);
    }
}

// Shows the tokenizer's cap reaching through to the classifier. A target that lies beyond the cap
// gives the same answer as a HYPERLINK without any target, so raising or lowering the cap changes
// the class of long instructions.
TEST(ClassifyFieldInstruction, ReadsOnlyTheFirstSixtyFourTokens) {
    // HYPERLINK, 62 switches and the target: 64 tokens, the target is seen.
    const std::string seen = "HYPERLINK " + repeated("\\h ", 62) + "file:x";
    EXPECT_EQ(classifyFieldInstruction(seen), FieldClass::UnsafeHyperlink);
    // One switch more pushes the target to token 65.
    const std::string unseen = "HYPERLINK " + repeated("\\h ", 63) + "file:x";
    EXPECT_EQ(classifyFieldInstruction(unseen), FieldClass::Ordinary);
}

// --- the feature scan's field tracking ---------------------------------------------------------

// One event of the tracker: a mark type, an instruction piece, or a simple field.
struct FieldEvent {
    // Selects the tracker method that receives the event, and with it how text is read: as a mark
    // type, as a fragment to be joined to its neighbours, or as a complete instruction.
    enum Kind { Char, Instr, Simple } kind;
    std::string text;
};

struct TrackerCase {
    std::string_view name;
    std::vector<FieldEvent> events;
    // Expected totals after finish(), one for each of the two counters the tracker is checked
    // against. An unsafe hyperlink belongs to neither, so its row expects zero in both.
    std::uint32_t external;
    std::uint32_t dde;
};

// A field is counted once although both separate and end may follow its instruction, and nested
// fields are kept apart. In the nested row DDEAUTO a is still open when LINK b begins and ends,
// which gives one external count. The outer field then gets its own separate and end and adds one
// DDE count, without the text of b mixing into it.
TEST(ComplexFieldTracker, CountsEachDangerousFieldOnce) {
    using E = FieldEvent;
    // The last two rows sit on either side of the length cap, which is tested before a piece is
    // added and not after. With 4095 spaces collected there is still room, so the whole piece DDE
    // is taken and counted. With 4096 the collection is full, DDE is ignored and the instruction
    // is blank. Mark types are matched with their case, so Begin opens nothing.
    const TrackerCase cases[] = {
        {"instruction split over three pieces",
         {{E::Char, "begin"},
          {E::Instr, "DD"},
          {E::Instr, "E Excel "},
          {E::Instr, "\"x.xls\""},
          {E::Char, "separate"},
          {E::Char, "end"}},
         0,
         1},
        {"counted at end without separate",
         {{E::Char, "begin"}, {E::Instr, "INCLUDETEXT x"}, {E::Char, "end"}},
         1,
         0},
        {"text after separate is not instruction",
         {{E::Char, "begin"},
          {E::Instr, "REF x"},
          {E::Char, "separate"},
          {E::Instr, "DDE"},
          {E::Char, "end"}},
         0,
         0},
        {"nested field counted on its own",
         {{E::Char, "begin"},
          {E::Instr, "DDEAUTO a"},
          {E::Char, "begin"},
          {E::Instr, "LINK b"},
          {E::Char, "end"},
          {E::Char, "separate"},
          {E::Char, "end"}},
         1,
         1},
        {"open fields counted when the walk ends",
         {{E::Char, "begin"}, {E::Instr, "DDE a"}, {E::Char, "begin"}, {E::Instr, "IMPORT b"}},
         1,
         1},
        {"unbalanced marks ignored",
         {{E::Char, "end"}, {E::Char, "separate"}, {E::Instr, "DDE"}, {E::Char, "Begin"}},
         0,
         0},
        {"simple fields", {{E::Simple, "INCLUDEPICTURE x"}, {E::Simple, " ddeauto y"}}, 1, 1},
        {"unsafe hyperlink counts nothing",
         {{E::Char, "begin"}, {E::Instr, "HYPERLINK file:x"}, {E::Char, "end"}},
         0,
         0},
        {"instruction collected while shorter than the cap",
         {{E::Char, "begin"},
          {E::Instr, std::string(4095, ' ')},
          {E::Instr, "DDE"},
          {E::Char, "end"}},
         0,
         1},
        {"instruction past the cap ignored",
         {{E::Char, "begin"},
          {E::Instr, std::string(4096, ' ')},
          {E::Instr, "DDE"},
          {E::Char, "end"}},
         0,
         0},
    };
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureCounters counters;
        // The tracker reports into the counters it was given, so they are declared first and
        // outlive it. Both are new for each case, otherwise counts and open fields would carry
        // over to the next row.
        ComplexFieldTracker tracker(counters);
        for (const FieldEvent& e : c.events) {
            // A kind matches just one of the three conditions, so each event makes one call, and
            // the calls keep the order of the table as they would in a document walk.
            if (e.kind == FieldEvent::Char) tracker.onFieldChar(e.text);
            if (e.kind == FieldEvent::Instr) tracker.onInstructionText(e.text);
            if (e.kind == FieldEvent::Simple) tracker.onSimpleField(e.text);
        }
        // Has to come before the counters are read: fields that are still open are counted here.
        // The row with two begins and no end would otherwise miss both of its fields.
        tracker.finish();
        EXPECT_EQ(counters[FeatureCode::ExternalContent], c.external);
        EXPECT_EQ(counters[FeatureCode::DdeField], c.dde);
    }
}

// --- simple fields, applied while pruning ------------------------------------------------------

TEST(PageFieldKeyword, ReadsTheFirstWord) {
    // The keyword comes back in upper case whatever the input used, and an empty result means that
    // this is no page field. Leading blanks are skipped and a backslash ends the word, so
    // NumPages\* gives NUMPAGES, while PAGEREF is a longer word and does not match PAGE. Quotes
    // around the word prevent a match here, unlike in classifyFieldInstruction. The attribute must
    // carry the namespace prefix.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<w:fldSimple w:instr="PAGE"/>)", "PAGE"},
        {R"(<w:fldSimple w:instr=" 	page \* Arabic"/>)", "PAGE"},
        {R"(<w:fldSimple w:instr="NumPages\* MERGEFORMAT"/>)", "NUMPAGES"},
        {R"(<w:fldSimple w:instr="SECTIONPAGES"/>)", "SECTIONPAGES"},
        {R"(<w:fldSimple w:instr="PAGEREF _Toc1"/>)", ""},
        {R"(<w:fldSimple w:instr="&quot;PAGE&quot;"/>)", ""},
        {R"(<w:fldSimple w:instr=""/>)", ""},
        {R"(<w:fldSimple instr="PAGE"/>)", ""},
        {R"(<w:fldSimple/>)", ""},
    };
    for (const auto& [xml, keyword] : cases) {
        SCOPED_TRACE(xml);
        testing::WalkDocument doc = parseBody(xml);
        NamespaceScope scope;
        const pugi::xml_node root = doc.document().document_element();
        // The prefix w is declared on the root, so the scope has to learn the root's declarations
        // before it can resolve the names of the field element and its attribute.
        scope.pushDeclarations(root);
        // Steps from the root to the body and from there to the field, which is the only element
        // each row puts in.
        EXPECT_EQ(pageFieldKeyword(scope, root.first_child().first_child()), keyword);
    }
}

struct SimpleFieldCase {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
};

// Page fields become five parts in order: begin mark, instruction, separate mark, the old result
// and end mark. The instruction is rebuilt from the keyword alone, so page \* roman turns into
// PAGE with its switch gone. For other instructions the element disappears and its children move
// up into its place, where they are pruned like any content: an insertion is unwrapped and a
// deletion dropped.
TEST(SimpleFieldRule, ConvertsPageFieldsAndFlattensTheRest) {
    // The last two rows guard the namespaces. A declaration made on fldSimple would vanish with
    // that element, so each run that replaces it or moves up from it repeats the declaration. The
    // default-namespace row needs a prefix as well, because a default namespace does not apply to
    // attributes: fldCharType is written with w, and w is declared beside it.
    const SimpleFieldCase cases[] = {
        {"page with a format switch becomes a complex field",
         R"(<w:p><w:fldSimple w:instr=" page \* roman "><w:r><w:t>iv</w:t></w:r></w:fldSimple></w:p>)",
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
         R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>iv</w:t></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"},
        {"end mark goes before the next sibling",
         R"(<w:p><w:fldSimple w:instr="NUMPAGES"><w:r><w:t>9</w:t></w:r></w:fldSimple>)"
         R"(<w:r><w:t>after</w:t></w:r></w:p>)",
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
         R"(<w:r><w:instrText xml:space="preserve"> NUMPAGES </w:instrText></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>9</w:t></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>after</w:t></w:r></w:p>)"},
        {"other fields keep only their result",
         R"(<w:p><w:fldSimple w:instr="AUTHOR"><w:r><w:t>Ann</w:t></w:r></w:fldSimple></w:p>)",
         R"(<w:p><w:r><w:t>Ann</w:t></w:r></w:p>)"},
        {"dangerous simple field loses its instruction",
         R"(<w:p><w:fldSimple w:instr="INCLUDETEXT x"><w:r><w:t>c</w:t></w:r></w:fldSimple></w:p>)",
         R"(<w:p><w:r><w:t>c</w:t></w:r></w:p>)"},
        {"hoisted result is pruned too",
         R"(<w:p><w:fldSimple w:instr="REF a"><w:ins><w:r><w:t>n</w:t></w:r></w:ins>)"
         R"(<w:del><w:r><w:delText>o</w:delText></w:r></w:del></w:fldSimple></w:p>)",
         R"(<w:p><w:r><w:t>n</w:t></w:r></w:p>)"},
        {"prefix bound to the Strict namespace",
         R"(<w:p><x:fldSimple xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main" )"
         R"(x:instr="SECTIONPAGES"><x:r><x:t>2</x:t></x:r></x:fldSimple></w:p>)",
         R"(<w:p><x:r xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main">)"
         R"(<x:fldChar x:fldCharType="begin"/></x:r>)"
         R"(<x:r xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main">)"
         R"(<x:instrText xml:space="preserve"> SECTIONPAGES </x:instrText></x:r>)"
         R"(<x:r xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main">)"
         R"(<x:fldChar x:fldCharType="separate"/></x:r>)"
         R"(<x:r xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main"><x:t>2</x:t></x:r>)"
         R"(<x:r xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main">)"
         R"(<x:fldChar x:fldCharType="end"/></x:r></w:p>)"},
        {"default-namespace field writes its mark type under a declared prefix",
         R"(<w:p><fldSimple xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(w:instr="PAGE"/></w:p>)",
         R"(<w:p><r xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
         R"(<fldChar w:fldCharType="begin"/></r>)"
         R"(<r xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
         R"(<instrText xml:space="preserve"> PAGE </instrText></r>)"
         R"(<r xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
         R"(<fldChar w:fldCharType="separate"/></r>)"
         R"(<r xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
         R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
         R"(<fldChar w:fldCharType="end"/></r></w:p>)"},
    };
    for (const SimpleFieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.input);
        (void)pruneReferences(doc.document(), {});
        // The expected text passes through canonicalBody instead of being compared as typed, so
        // the rows can be written without matching the serializer's output character by character.
        EXPECT_EQ(doc.body(), canonicalBody(c.expected));
    }
}

// --- FieldRemover -------------------------------------------------------------------------------

std::string run(std::string_view inner) {
    // Inserts inner as markup and escapes nothing. The cases depend on that to place several
    // elements in one run, for example a text followed by a begin mark.
    return "<w:r>" + std::string(inner) + "</w:r>";
}
std::string mark(std::string_view type) {
    // Puts the mark alone in its run, so that removing the mark leaves the run empty. Cases that
    // need a mark beside other content call run directly.
    return run(R"(<w:fldChar w:fldCharType=")" + std::string(type) + R"("/>)");
}
std::string instr(std::string_view text) {
    return run("<w:instrText>" + std::string(text) + "</w:instrText>");
}
std::string text(std::string_view t) {
    return run("<w:t>" + std::string(t) + "</w:t>");
}

struct RemoverCase {
    std::string_view name;
    std::string input;
    std::string expected;
};

// A dangerous field loses everything from its begin mark through its separate mark, and also its
// end mark, while the result between the last two stays. Without a separate mark there is no
// result, so all content up to the end goes, and without an end the removal runs on to the end of
// the document. Other fields keep their marks, though a dangerous field inside them is still
// stripped.
TEST(FieldRemover, StripsDangerousFieldsToTheirResult) {
    // Used as both input and expectation, so the ordinary field is required to come back exactly
    // as it went in.
    const std::string toc =
        mark("begin") + instr("TOC \\o") + mark("separate") + text("T") + mark("end");
    // Several rows settle what happens to the run around a mark. A run with text beside its begin
    // or end mark survives without the mark, but one left with only w:rPr is removed, since
    // properties alone show nothing. The run of the separate mark goes as a whole, including its
    // text. A paragraph is kept even when emptied, so an instruction split over two paragraphs
    // leaves w:p behind for the first.
    const RemoverCase cases[] = {
        {"ddeauto with a cached result",
         "<w:p>" + text("a") + mark("begin") + instr("DDEAUTO cmd ") + instr("\"/c calc\"") +
             mark("separate") + text("cached") + mark("end") + text("b") + "</w:p>",
         "<w:p>" + text("a") + text("cached") + text("b") + "</w:p>"},
        {"https hyperlink kept whole",
         "<w:p>" + mark("begin") + instr("HYPERLINK \"https://x.test\"") + mark("separate") +
             text("link") + mark("end") + "</w:p>",
         "<w:p>" + mark("begin") + instr("HYPERLINK \"https://x.test\"") + mark("separate") +
             text("link") + mark("end") + "</w:p>"},
        {"file hyperlink stripped, result kept",
         "<w:p>" + mark("begin") + instr("HYPERLINK \"file:///c:/x\"") + mark("separate") +
             text("link") + mark("end") + "</w:p>",
         "<w:p>" + text("link") + "</w:p>"},
        {"ordinary field untouched", "<w:p>" + toc + "</w:p>", "<w:p>" + toc + "</w:p>"},
        {"field nested in a dde instruction goes with it",
         "<w:p>" + mark("begin") + instr("DDE a ") + mark("begin") + instr("REF b") +
             mark("separate") + text("inner") + mark("end") + mark("separate") + text("r") +
             mark("end") + "</w:p>",
         "<w:p>" + text("r") + "</w:p>"},
        {"without separate everything up to the end goes",
         "<w:p>" + mark("begin") + instr("INCLUDEPICTURE x") + text("stray") + mark("end") +
             text("after") + "</w:p>",
         "<w:p>" + text("after") + "</w:p>"},
        {"run holding a mark and text keeps the text",
         "<w:p>" + run(R"(<w:t>before</w:t><w:fldChar w:fldCharType="begin"/>)") + instr("LINK x") +
             mark("separate") + text("res") +
             run(R"(<w:fldChar w:fldCharType="end"/><w:t>after</w:t>)") + "</w:p>",
         "<w:p>" + text("before") + text("res") + text("after") + "</w:p>"},
        {"run left with properties only is removed",
         "<w:p>" + run(R"(<w:rPr><w:b/></w:rPr><w:fldChar w:fldCharType="begin"/>)") +
             instr("IMPORT x") + mark("separate") + text("res") + mark("end") + "</w:p>",
         "<w:p>" + text("res") + "</w:p>"},
        {"separate run goes whole, text included",
         "<w:p>" + mark("begin") + instr("DDE x") +
             run(R"(<w:fldChar w:fldCharType="separate"/><w:t>lost</w:t>)") + text("res") +
             mark("end") + "</w:p>",
         "<w:p>" + text("res") + "</w:p>"},
        {"instruction split over paragraphs",
         "<w:p>" + mark("begin") + instr("DDE") + "</w:p><w:p>" + instr(" x") + mark("separate") +
             text("res") + mark("end") + "</w:p>",
         "<w:p/><w:p>" + text("res") + "</w:p>"},
        {"dangerous field in an ordinary field's result",
         "<w:p>" + mark("begin") + instr("REF a") + mark("separate") + mark("begin") +
             instr("DDE b") + mark("separate") + text("inner") + mark("end") + mark("end") +
             "</w:p>",
         "<w:p>" + mark("begin") + instr("REF a") + mark("separate") + text("inner") + mark("end") +
             "</w:p>"},
        {"dangerous field in an ordinary field's instruction",
         "<w:p>" + mark("begin") + instr("IF ") + mark("begin") + instr("LINK b") +
             mark("separate") + text("v") + mark("end") + instr(" = 1 ") + mark("separate") +
             text("R") + mark("end") + "</w:p>",
         "<w:p>" + mark("begin") + instr("IF ") + text("v") + instr(" = 1 ") + mark("separate") +
             text("R") + mark("end") + "</w:p>"},
        {"dangerous fields nested three deep",
         "<w:p>" + mark("begin") + instr("DDE a") + mark("begin") + instr("INCLUDE b") +
             mark("begin") + instr("IMPORT c") + mark("separate") + text("1") + mark("end") +
             mark("separate") + text("2") + mark("end") + mark("separate") + text("3") +
             mark("end") + "</w:p>",
         "<w:p>" + text("3") + "</w:p>"},
        {"field without end is still stripped",
         "<w:p>" + text("a") + mark("begin") + instr("INCLUDETEXT x") + text("b") + "</w:p>",
         "<w:p>" + text("a") + "</w:p>"},
        {"unbalanced marks left alone",
         "<w:p>" + mark("end") + mark("separate") + text("x") + "</w:p>",
         "<w:p>" + mark("end") + mark("separate") + text("x") + "</w:p>"},
    };
    for (const RemoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WalkDocument doc = parseBody(c.input);
        // Edits the parsed tree directly, so every case needs a document of its own.
        removeDangerousFields(doc.document());
        EXPECT_EQ(doc.body(), canonicalBody(c.expected));
    }
}

// The count taken on the remover's walk is the count of the document it leaves: equation runs
// inside what the remover takes away are not counted, whatever holds them.
TEST(FieldRemover, CountsTheEquationRunsItLeaves) {
    // Makes a run whose style id can be chosen, with inner placed after the properties. The
    // counting cases use it to vary the style and to put a field mark into a styled run.
    const auto styled = [](std::string_view id, std::string_view inner = "") {
        return R"(<w:r><w:rPr><w:rStyle w:val=")" + std::string(id) + R"("/></w:rPr>)" +
               std::string(inner) + "</w:r>";
    };
    // Has no text, which shows that the style alone makes a run count as an equation run. Other
    // trailing digits than 1 count as well, while the style Plain does not.
    const std::string eq = styled("TarnleafEquation1");
    struct CountCase {
        std::string_view name;
        std::string input;
        std::uint32_t count;
    };
    // The last row traces a full nesting. Four equation runs lie in the outer instruction: two in
    // the run within a run, one in the inner field's instruction and one in its result. All four
    // go with it, the inner result included, and the outer result and the run after the field
    // remain, which gives 2. A mark or instruction element can hold runs too, and those leave
    // together with it.
    const CountCase cases[] = {
        {"none", "<w:p>" + text("a") + "</w:p>", 0},
        {"outside any field", "<w:p>" + eq + eq + styled("Plain") + "</w:p>", 2},
        {"first w:val decides",
         R"(<w:p><w:r><w:rPr><w:rStyle w:val="Plain"/><w:rStyle w:val="TarnleafEquation2"/>)"
         R"(</w:rPr></w:r></w:p>)",
         1},
        {"in a dangerous field's instruction, gone",
         "<w:p>" + eq + mark("begin") + instr("DDE a") + eq + mark("separate") + eq + mark("end") +
             "</w:p>",
         2},
        {"in an ordinary field's instruction, kept",
         "<w:p>" + mark("begin") + instr("PAGE") + eq + mark("separate") + eq + mark("end") +
             "</w:p>",
         2},
        {"a begin run that holds only an equation style, gone",
         "<w:p>" + styled("TarnleafEquation3", R"(<w:fldChar w:fldCharType="begin"/>)") +
             instr("INCLUDE x") + mark("separate") + text("r") + mark("end") + "</w:p>",
         0},
        {"a begin mark after a closed run that holds only an equation style",
         "<w:p>" + eq + R"(<w:fldChar w:fldCharType="begin"/>)" + instr("DDE x") +
             mark("separate") + text("r") + mark("end") + eq + "</w:p>",
         1},
        {"inside a removed mark and instruction",
         "<w:p>" + run(R"(<w:fldChar w:fldCharType="begin">)" + eq + "</w:fldChar>") +
             run("<w:instrText>IMPORT x" + eq + eq + "</w:instrText>") + mark("separate") + eq +
             mark("end") + "</w:p>",
         1},
        {"nested dangerous fields, runs within runs",
         "<w:p>" + mark("begin") + instr("DDE a") + run(eq + run(eq)) + mark("begin") +
             instr("INCLUDE b") + eq + mark("separate") + eq + mark("end") + mark("separate") + eq +
             mark("end") + eq + "</w:p>",
         2},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two copies are parsed from the same input because both removers change their document,
        // and the second must not start from what the first has left.
        testing::WalkDocument alone = parseBody(c.input);
        removeDangerousFields(alone.document());
        testing::WalkDocument folded = parseBody(c.input);
        // Ties three things together: the count returned by the combined walk, a separate count
        // over the document stripped by the plain remover, and equal XML from both. A change to
        // one remover that is not made in the other shows up here.
        EXPECT_EQ(removeDangerousFieldsCountingEquationRuns(folded.document()), c.count);
        EXPECT_EQ(countEquationRuns(alone.document()), c.count);
        EXPECT_EQ(folded.body(), alone.body());
    }
}

// Here the run that loses its mark and instruction is the root itself. Elsewhere such an emptied
// run is deleted, but an XML document needs a root element, so this one stays as an empty tag.
TEST(FieldRemover, NeverRemovesTheDocumentElement) {
    // Built from complete XML and not through parseBody, which would place the run inside a body
    // and so hide the case of a run as the root.
    testing::WalkDocument doc(
        R"(<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:fldChar w:fldCharType="begin"/><w:instrText>DDE x</w:instrText></w:r>)");
    removeDangerousFields(doc.document());
    EXPECT_EQ(doc.whole(),
              R"(<?xml version="1.0"?><w:r xmlns:w="http://schemas.openxmlformats.org/)"
              R"(wordprocessingml/2006/main"/>)");
}

}  // namespace
}  // namespace tarnleaf::core
