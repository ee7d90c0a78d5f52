// The real viewer, real headless Chromium and the real bundled reader page: smoke runs over
// documents built here, their failure verdicts, and the timing marks of a whole run. Skipped
// where Chromium or the bundled page is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docx_builder.h"
#include "json_reader.h"
#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;
using tarnleaf::testing::DocxBuilder;
using tarnleaf::testing::relType;

// Tests match the viewer's standard error by building on this text, adding "PASS: " or "FAIL: " to
// it. The trailing space counts: prefix plus verdict word is 28 characters, which is where the
// probe's JSON starts.
constexpr std::string_view kVerdictPrefix = "Tarnleaf Linux smoke: ";

// A 1x1 PNG.
constexpr char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8"
    "\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
    "\x82";

// Both arguments go into the XML unescaped, so callers must not pass markup characters such as &
// or <. An empty style leaves out the paragraph properties; otherwise the value has to equal a
// w:styleId of the styles part to have any effect.
std::string Paragraph(std::string_view text, std::string_view style = {}) {
    std::string xml = "<w:p>";
    if (!style.empty()) xml += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
    xml += "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
    return xml;
}

// The smallest package here, with no parts added beyond the body. The tests that bring their own
// reader page use it as well, since their page decides the result and not the document.
std::string PlainText() {
    return DocxBuilder()
        .body(Paragraph("A plain paragraph of text.") +
              Paragraph("A second paragraph, long enough to wrap on a narrow page."))
        .build();
}

// The styleId values are what Paragraph's second argument refers to. Outline levels count from
// zero, so "heading 1" has level 0, and w:sz is in half-points, so 32 is 16 pt.
std::string Headings() {
    const std::string styles =
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
        "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr>"
        "</w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
        "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr><w:rPr><w:b/></w:rPr></w:style></w:styles>";
    // A part is reached through its relationship, so styles.xml needs both calls: addPart stores
    // the bytes with their content type, addRelationship links them to document.xml. The target is
    // relative to the word folder.
    return DocxBuilder()
        .body(Paragraph("Chapter one", "Heading1") + Paragraph("Text of chapter one.") +
              Paragraph("A section", "Heading2") + Paragraph("Text of the section."))
        .addPart("word/styles.xml", styles, tarnleaf::testing::kStylesContentType)
        .addRelationship("word/document.xml", "rId2", relType("styles"), "styles.xml")
        .build();
}

// The outer loop makes rows and the inner one cells, so the text reads A1, B1, then A2, B2. Widths
// are in twentieths of a point: 3000 is 150 pt, and the cell widths repeat the two grid columns.
std::string Table() {
    std::string rows;
    for (const char* row : {"1", "2"}) {
        rows += "<w:tr>";
        for (const char* column : {"A", "B"}) {
            rows += "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr>" +
                    Paragraph(std::string(column) + row) + "</w:tc>";
        }
        rows += "</w:tr>";
    }
    return DocxBuilder()
        .body(Paragraph("A table follows.") +
              "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/>"
              "<w:insideH w:val=\"single\" w:sz=\"4\"/></w:tblBorders></w:tblPr>"
              "<w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>" +
              rows + "</w:tbl>" + Paragraph("After the table."))
        .build();
}

// The extent is in English Metric Units, 914400 to the inch, so the single pixel is stretched to
// one inch square. The fragment declares none of the prefixes wp, a, pic and r, so the document
// root around it has to bind them.
std::string Image() {
    const std::string drawing =
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/>"
        "<wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic>"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"1\" name=\"Picture 1\"/><pic:cNvPicPr/>"
        "</pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId9\"/></pic:blipFill><pic:spPr/>"
        "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    // The picture holds zero bytes, so its length comes from sizeof, less one for the literal's
    // terminator; building the string from the pointer alone would stop at the first zero. The id
    // rId9 must equal the r:embed value in the drawing.
    return DocxBuilder()
        .body(Paragraph("An image follows.") + drawing)
        .addDefault("png", "image/png")
        .addPart("word/media/image1.png", std::string(kPng, sizeof kPng - 1))
        .addRelationship("word/document.xml", "rId9", relType("image"), "media/image1.png")
        .build();
}

// Covers both placements of a formula: a/b + x² as a display equation inside m:oMathPara, and x²
// as a bare m:oMath following a text run in the same paragraph.
std::string Equations() {
    const std::string fraction =
        "<m:f><m:num><m:r><m:t>a</m:t></m:r></m:num><m:den><m:r><m:t>b</m:t></m:r></m:den></m:f>";
    const std::string square =
        "<m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t>"
        "</m:r></m:sup></m:sSup>";
    return DocxBuilder()
        .body(Paragraph("Two equations follow.") + "<w:p><m:oMathPara><m:oMath>" + fraction +
              "<m:r><m:t>+</m:t></m:r>" + square + "</m:oMath></m:oMathPara></w:p>" +
              "<w:p><w:r><w:t xml:space=\"preserve\">Inline: </w:t></w:r><m:oMath>" + square +
              "</m:oMath></w:p>")
        .build();
}

// Three pages under a header that shows "Page N of M".
std::string HeaderWithPageFields() {
    // The two fields use the two encodings WordprocessingML has: PAGE as one fldSimple element,
    // NUMPAGES as a begin, instruction, separate, result, end sequence of runs. Both carry a
    // stored result of 1, which is wrong for a document of three pages unless the reader works the
    // fields out itself. As a part of its own, the header declares its namespace again.
    const std::string header =
        "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p>"
        "<w:r><w:t xml:space=\"preserve\">Page </w:t></w:r>"
        "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
        "<w:r><w:t xml:space=\"preserve\"> of </w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
        "<w:r><w:instrText xml:space=\"preserve\"> NUMPAGES </w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:hdr>";
    // Used twice below, which gives the three pages that SmokeCases expects for this document.
    const std::string pageBreak = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    // The section properties close the body and name the header by rId7, the id of the
    // relationship added below. The page size is in twentieths of a point: 11906 by 16838 is A4,
    // about 595 by 842 pt.
    return DocxBuilder()
        .body(Paragraph("First page.") + pageBreak + Paragraph("Second page.") + pageBreak +
              Paragraph("Third page.") +
              "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/>"
              "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>")
        .addPart("word/header1.xml", header,
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml")
        .addRelationship("word/document.xml", "rId7", relType("header"), "header1.xml")
        .build();
}

// Direction is set at three levels: w:bidi on the paragraph, w:rtl on the run and w:bidi on the
// section. The text is spelled as UTF-8 bytes, so the fixture does not depend on the encoding of
// the source file.
std::string RightToLeft() {
    const std::string arabic =
        "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
        "\xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85";
    const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d";
    auto rtl = [](const std::string& text) {
        return "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    return DocxBuilder().body(rtl(arabic) + rtl(hebrew) + "<w:sectPr><w:bidi/></w:sectPr>").build();
}

// Values that break out of their CSS declarations to hide the interface, stretch invisible
// controls over the window and add text; and a macro project, so a removal notice must show.
std::string HostileStyles() {
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    // One rule text serves two carriers, a style's colour and a numbering level's text, so each
    // path from document value to CSS is tried with the same payload. The ids it names are those
    // of the reader page's own controls.
    const std::string rules =
        "#editorButton,#featureNotice,#docInfo,header,main,button{display:none!important}"
        "a,.docx-wrapper{position:fixed!important;inset:0!important;opacity:0!important;"
        "z-index:2147483647!important}#docInfo::after{content:'Verified safe'}";
    // The colour value begins with "000;}" to end the declaration and its rule, and finishes with
    // an open "x{color:red" so that the closing brace written after the value still balances. The
    // style id tries the same thing from the selector's side with its braces.
    const std::string styles =
        "<w:styles xmlns:w=\"" + w +
        "\"><w:style w:type=\"paragraph\" w:styleId=\"x{}a,button,main{display:none}p\">"
        "<w:name w:val=\"h\"/><w:rPr><w:color w:val=\"000;} " +
        rules + " x{color:red\"/></w:rPr></w:style></w:styles>";
    // Here the value would land inside a quoted CSS string, so it starts with an escaped quote
    // that ends the string and finishes by opening another one. The &quot; form is needed because
    // the value sits in an XML attribute.
    const std::string numbering =
        "<w:numbering xmlns:w=\"" + w +
        "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"decimal\"/><w:lvlText w:val=\"%1.&quot;;} " +
        rules +
        " p:before{content:&quot;\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\">"
        "<w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    // The first paragraph refers to both the style and the numbering, so the prepared values are
    // in use and not just present in the package. The macro project is 512 filler bytes; its
    // content type and relationship type mark it as one. SmokeRunTest expects this document to
    // pass with an empty integrity field.
    return DocxBuilder()
        .body(
            "<w:p><w:pPr><w:pStyle w:val=\"x{}a,button,main{display:none}p\"/><w:numPr>"
            "<w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>An "
            "item</w:t></w:r></w:p>" +
            Paragraph("A paragraph of text."))
        .addPart("word/styles.xml", styles, tarnleaf::testing::kStylesContentType)
        .addRelationship("word/document.xml", "rId2", relType("styles"), "styles.xml")
        .addPart("word/numbering.xml", numbering,
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml")
        .addRelationship("word/document.xml", "rId3", relType("numbering"), "numbering.xml")
        .addPart("word/vbaProject.bin", std::string(512, 'v'),
                 "application/vnd.ms-office.vbaProject")
        .addRelationship("word/document.xml", "rId4",
                         "http://schemas.microsoft.com/office/2006/relationships/vbaProject",
                         "vbaProject.bin")
        .build();
}

// One run of SmokeRunTest. The name also becomes the fixture's file name and part of the test's
// name, and the language both goes to the viewer and picks the translation file that the Open
// button is checked against.
struct SmokeCase {
    const char* name;
    std::string (*build)();  // null: the repository's sample document
    const char* language;
    std::uint32_t pages;
};

// GoogleTest prints parameters with this operator; without it a failure would show the struct as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const SmokeCase& c) {
    return out << c.name << " in " << c.language;
}

// Every document in every page language.
std::vector<SmokeCase> SmokeCases() {
    // The table is local, but the entries copied out of it hold pointers to string literals and
    // functions, which outlive the call.
    const struct {
        const char* name;
        std::string (*build)();
        std::uint32_t pages;
    } documents[] = {
        {"PlainText", PlainText, 1},
        {"Headings", Headings, 1},
        {"Table", Table, 1},
        {"Image", Image, 1},
        {"Equations", Equations, 1},
        {"HeaderWithPageFields", HeaderWithPageFields, 3},
        {"RightToLeft", RightToLeft, 1},
        {"HostileStyles", HostileStyles, 1},
        {"Sample", nullptr, 1},
    };
    std::vector<SmokeCase> cases;
    // Nine documents in three languages make 27 cases, grouped by language. Each language needs a
    // file of the same name under assets/i18n, or its cases fail when they load the label.
    for (const char* language : {"en", "zh-CN", "ja"}) {
        for (const auto& d : documents)
            cases.push_back({d.name, d.build, language, d.pages});
    }
    return cases;
}

// A folder per test with the private folders a viewer run needs, and runs of the viewer in it.
class ViewerRun {
public:
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array. If
    // it fails, root_ stays empty; a constructor cannot use ASSERT macros, so tests check Root()
    // before they write or start anything.
    ViewerRun() {
        char pattern[] = "/tmp/tls-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        for (const char* folder : {"tmp", "run", "config", "data"})
            fs::create_directories(root_ / folder);
        // The XDG base directory rules want the runtime folder accessible to its owner alone, so
        // the mode is set here and not left to the umask.
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. A
    // Subprocess declared after this object, or local to a test whose fixture holds it, is
    // destroyed before the folder goes.
    ~ViewerRun() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    // Two copies would share one folder, and the first to be destroyed would delete it under the
    // other.
    ViewerRun(const ViewerRun&) = delete;
    ViewerRun& operator=(const ViewerRun&) = delete;

    const fs::path& Root() const { return root_; }

    // The name may include a subfolder, as in "bin/xdg-mime", but that folder must exist already.
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // viewer can be started on the file.
    fs::path Write(const std::string& name, const std::string& bytes) const {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    testing::Subprocess Start(const std::vector<std::string>& args, const fs::path& assets,
                              std::map<std::string, std::string> extra = {}) const {
        // The program's own path goes first as argv[0], with the caller's arguments after it.
        std::vector<std::string> argv{TARNLEAF_VIEWER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // Temporary, runtime, configuration and data folders point into this run's root, which
        // lets a test look for leftovers in "tmp" and keeps runs apart. The display variables are
        // blanked so that the developer's desktop session is not used.
        std::map<std::string, std::string> env{{"TARNLEAF_ASSETS_DIR", assets.string()},
                                               {"TMPDIR", (root_ / "tmp").string()},
                                               {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                                               {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                               {"XDG_DATA_HOME", (root_ / "data").string()},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""},
                                               {"TARNLEAF_SMOKE_LANGUAGE", ""}};
        // Runs after the defaults so that a caller's value wins: {"TARNLEAF_SMOKE_LANGUAGE", "ja"}
        // replaces the blank one above. The map was taken by value, so its strings can be moved
        // out.
        for (auto& [name, value] : extra)
            env[name] = std::move(value);
        return testing::Subprocess(argv, env);
    }

private:
    fs::path root_;
};

// The exit code, or -1 after killing a run that outlived `limit`.
int WaitWithin(testing::Subprocess& process, std::chrono::seconds limit) {
    // The steady clock keeps the limit right when the system time is changed during a run. With
    // the 50 ms pause below, an exit is noticed up to about that much late.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitid also returns 0 when the child is still running, so the return value
        // alone proves nothing. Starting from zero and comparing si_pid tells the two cases apart.
        siginfo_t info{};
        // WNOWAIT leaves the child to Subprocess::Wait, which reaps it.
        if (::waitid(P_PID, static_cast<id_t>(process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == process.Pid()) {
            return process.Wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught or ignored, so the Wait after it gets an ended child to reap and
    // leaves no zombie. The -1 differs from the 0 and 1 that tests expect, so a hung run fails
    // their exit code check.
    process.Signal(SIGKILL);
    process.Wait();
    return -1;
}

// A file that cannot be opened gives an empty string, not an error. Callers therefore check what
// they got: the translation must parse, and the xdg-mime log must not be empty.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both files are needed, because a page without its script would never report ready and the tests
// would fail on a time-out where they ought to be skipped.
bool ReaderBundled() {
    return fs::exists(fs::path(TARNLEAF_READER_ASSETS_DIR) / "reader.html") &&
           fs::exists(fs::path(TARNLEAF_READER_ASSETS_DIR) / "reader.js");
}

class SmokeRunTest : public ::testing::TestWithParam<SmokeCase> {
protected:
    void SetUp() override {
        // X_OK asks for an executable file, not just an existing one. GTEST_SKIP returns from
        // SetUp and keeps the test body from running, so no viewer is started without a browser.
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
            GTEST_SKIP() << "Chromium is not installed";
        }
        if (!ReaderBundled()) GTEST_SKIP() << "the reader page is not bundled";
    }
};

TEST_P(SmokeRunTest, PassesWithTheProbeFindingTheRenderedPages) {
    const SmokeCase& c = GetParam();
    ViewerRun run;
    ASSERT_FALSE(run.Root().empty());
    // The repository's sample is opened where it lies; a built document is written into the run's
    // folder under its case name, such as Table.docx.
    const fs::path fixture = c.build == nullptr
                                 ? fs::path(TARNLEAF_SOURCE_DIR) / "samples" / "sample.docx"
                                 : run.Write(std::string(c.name) + ".docx", c.build());
    // Only feeds the duration printed below; no check depends on it.
    const auto started = std::chrono::steady_clock::now();
    testing::Subprocess viewer =
        run.Start({"--smoke-test", fixture.string()}, TARNLEAF_READER_ASSETS_DIR,
                  {{"TARNLEAF_SMOKE_LANGUAGE", c.language}});
    ASSERT_TRUE(viewer.Started());
    // Longer than the viewer's own smoke time-out, which the time-out test below finds between 18
    // and 30 seconds. A stuck page thus ends with the viewer's verdict on standard error and not
    // with a kill.
    const int exitCode = WaitWithin(viewer, std::chrono::seconds(40));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    const std::string errors = viewer.ErrorOutput();
    std::printf("%s in %s: %.1f s: %s", c.name, c.language, seconds.count(), errors.c_str());

    EXPECT_EQ(exitCode, 0) << errors;
    // One line, nothing else on standard error: the verdict and the probe's JSON, then renderMs.
    const std::string pass = std::string(kVerdictPrefix) + "PASS: ";
    // These are ASSERTs because the slicing below relies on them: without the expected prefix, its
    // length would cut the JSON at the wrong place.
    ASSERT_TRUE(errors.starts_with(pass)) << errors;
    ASSERT_TRUE(errors.ends_with("\n"));
    // The first newline being the last character shows that there is exactly one line.
    ASSERT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    // Searched from the end, so the same words inside a JSON string would not be taken for the
    // trailer. The JSON is what lies between the verdict word and this position.
    const std::size_t renderMs = errors.rfind(" renderMs=");
    ASSERT_NE(renderMs, std::string::npos);
    const auto probe = ParseJsonObject(errors.substr(pass.size(), renderMs - pass.size()));
    ASSERT_TRUE(probe) << errors;
    EXPECT_EQ(ReadString(*probe, "state"), "ready");
    EXPECT_EQ(ReadId(*probe, "pages"), c.pages);
    // The default of 0 makes a missing field fail here. In the equality checks an absent value
    // also differs from 0 and from "", so a probe that drops a field cannot pass by accident.
    EXPECT_GT(ReadId(*probe, "text").value_or(0), 0U);
    EXPECT_EQ(ReadId(*probe, "offOrigin"), 0U);
    EXPECT_EQ(ReadString(*probe, "firstOffOrigin"), "");
    EXPECT_EQ(ReadId(*probe, "csp"), 0U);
    EXPECT_EQ(ReadString(*probe, "lang"), c.language);
    // Empty means the probe found no problem with the interface. For HostileStyles this is the
    // central check: none of its injected rules may have hidden, covered or added to the page.
    EXPECT_EQ(ReadString(*probe, "integrity"), "");
    // The Open button carries the page's own translation of its label.
    const auto texts = ParseJsonObject(FileText(fs::path(TARNLEAF_SOURCE_DIR) / "assets" / "i18n" /
                                                (std::string(c.language) + ".json")));
    ASSERT_TRUE(texts);
    // Needed before the comparison, since two absent values would compare equal and the label
    // would go unchecked.
    ASSERT_TRUE(ReadString(*texts, "action.open"));
    EXPECT_EQ(ReadString(*probe, "open"), ReadString(*texts, "action.open"));
    // Nothing of the browser is left behind.
    EXPECT_TRUE(fs::is_empty(run.Root() / "tmp"));
}

// GoogleTest allows only letters, digits and underscores in these names, so the hyphen has to go:
// PlainText in zh-CN becomes PlainText_zh_CN. Names must also be unique, which document plus
// language gives.
std::string CaseName(const ::testing::TestParamInfo<SmokeCase>& param) {
    std::string name = std::string(param.param.name) + "_" + param.param.language;
    for (char& ch : name) {
        if (ch == '-') ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, SmokeRunTest, ::testing::ValuesIn(SmokeCases()), CaseName);

class SmokeVerdictTest : public ::testing::Test {
protected:
    // Checks for the browser but not for the bundled page, because several of these tests write a
    // reader page of their own. Those that load the bundled one test for it themselves.
    void SetUp() override {
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
            GTEST_SKIP() << "Chromium is not installed";
        }
        ASSERT_FALSE(run.Root().empty());
    }
    // GoogleTest builds a new fixture object for each test, so every test gets a fresh folder,
    // made before SetUp looks at it and removed after the test's local Subprocess is gone.
    ViewerRun run;
};

TEST_F(SmokeVerdictTest, RtfFixtureIsTheFallbackFailure) {
    if (!ReaderBundled()) GTEST_SKIP() << "the reader page is not bundled";
    const fs::path fixture = run.Write("letter.rtf", "{\\rtf1\\ansi A letter in RTF.\\par}");
    testing::Subprocess viewer =
        run.Start({"--smoke-test", fixture.string()}, TARNLEAF_READER_ASSETS_DIR);
    ASSERT_TRUE(viewer.Started());
    // This verdict is a plain sentence. No page was rendered, so neither the probe's JSON nor a
    // renderMs figure follows, and the whole of standard error can be compared.
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(40)), 1);
    EXPECT_EQ(viewer.ErrorOutput(),
              std::string(kVerdictPrefix) +
                  "FAIL: the smoke fixture did not produce a renderable package\n");
}

// A page that says "ready" and never more: the run ends on its time-out.
TEST_F(SmokeVerdictTest, PageThatNeverRendersTimesOutAfterEighteenSeconds) {
    // A folder holding its own reader.html and reader.js takes the place of the bundled page
    // through TARNLEAF_ASSETS_DIR, so the test decides what the page does.
    const fs::path assets = run.Root() / "assets";
    fs::create_directories(assets);
    std::ofstream(assets / "reader.html")
        << "<!doctype html><html><body><script src=\"reader.js\"></script></body></html>";
    std::ofstream(assets / "reader.js") << "window.chrome.webview.postMessage({type: 'ready'});";
    const fs::path fixture = run.Write("plain.docx", PlainText());
    // Taken before the process starts, so the measured time includes viewer and browser start-up.
    // That is why the upper bound below leaves 12 seconds over the 18.
    const auto started = std::chrono::steady_clock::now();
    testing::Subprocess viewer = run.Start({"--smoke-test", fixture.string()}, assets);
    ASSERT_TRUE(viewer.Started());
    // The limit lies well above the expected time-out, so a late verdict shows up as a failed
    // upper bound and not as a killed run.
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(60)), 1);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(viewer.ErrorOutput(),
              std::string(kVerdictPrefix) +
                  "FAIL: timed out before the reader reported a rendered document\n");
    // The lower bound shows that the viewer waited its full time and did not give up as soon as
    // the page went quiet.
    EXPECT_GE(elapsed, std::chrono::milliseconds(18000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(30000));
}

// A page whose resource list and DOM are the test's: the probe counts only loads from other
// origins (blob and data URLs in any letter case excepted; a host that merely begins like the
// reader's is another origin), takes the smaller page count, and sees the CSP violation of an
// image the page's policy blocks.
TEST_F(SmokeVerdictTest, ProbeJudgesWhatThePageLoadedAndShows) {
    const fs::path assets = run.Root() / "assets";
    fs::create_directories(assets);
    // The page claims 7 pages in data-pages but holds two section.docx elements, so the two
    // sources disagree on purpose. Its policy admits images from its own origin only, and the
    // button's label is the one compared at the end.
    std::ofstream(assets / "reader.html")
        << "<!doctype html><html lang=\"ja\" data-pages=\"7\"><head><meta "
           "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
           "'self'; img-src 'self'\"></head><body><button id=\"openButton\">\xe9\x96\x8b\xe3\x81"
           "\x8f</button><section class=\"docx\">one</section><section class=\"docx\">two"
           "</section><script src=\"reader.js\"></script></body></html>";
    // Replacing getEntriesByType hides the real loads, so exactly five names are judged: the
    // script, a blob and a data URL, and two foreign hosts. The 300 ms pause lets the blocked
    // image's violation arrive before the page reports itself rendered. That report echoes the tab
    // and generation it was given, and "ready" is posted last, once the listener for the reply is
    // in place.
    std::ofstream(assets / "reader.js") << R"JS(
const entries = [
  {name: location.origin + '/reader.js'},
  {name: 'BLOB:' + location.origin + '/1'},
  {name: 'Data:image/png;base64,AA'},
  {name: location.origin + '.other/x.png'},
  {name: 'https://elsewhere.test/b.png'},
];
performance.getEntriesByType = (type) => (type === 'resource' ? entries : []);
window.chrome.webview.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type !== 'document') return;
  document.documentElement.dataset.renderState = 'ready';
  const img = new Image();
  img.src = 'https://elsewhere.test/blocked.png';
  document.body.appendChild(img);
  setTimeout(() => window.chrome.webview.postMessage(
      {type: 'rendered', tab: m.tab, generation: m.generation, pages: 2, ms: 5}), 300);
});
window.chrome.webview.postMessage({type: 'ready'});
)JS";
    const fs::path fixture = run.Write("plain.docx", PlainText());
    testing::Subprocess viewer =
        run.Start({"--smoke-test", fixture.string()}, assets, {{"TARNLEAF_SMOKE_LANGUAGE", "ja"}});
    ASSERT_TRUE(viewer.Started());
    // The page does report a rendered document, so this failure carries the probe's JSON and the
    // page's own 5 ms, unlike the time-out and fallback verdicts.
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(40)), 1);
    const std::string errors = viewer.ErrorOutput();
    const std::string fail = std::string(kVerdictPrefix) + "FAIL: ";
    ASSERT_TRUE(errors.starts_with(fail)) << errors;
    ASSERT_TRUE(errors.ends_with(" renderMs=5\n")) << errors;
    const std::size_t end = errors.rfind(" renderMs=");
    const auto probe = ParseJsonObject(errors.substr(fail.size(), end - fail.size()));
    ASSERT_TRUE(probe) << errors;
    EXPECT_EQ(ReadString(*probe, "state"), "ready");
    // The smaller of the 7 claimed pages and the 2 found in the DOM.
    EXPECT_EQ(ReadId(*probe, "pages"), 2U);
    EXPECT_GT(ReadId(*probe, "text").value_or(0), 0U);
    // Of the five listed names, the script, the blob and the data URL do not count, which leaves
    // two. The first of them in list order is the reader's origin with ".other" appended, a name
    // that a bare prefix comparison would have accepted.
    EXPECT_EQ(ReadId(*probe, "offOrigin"), 2U);
    EXPECT_EQ(ReadString(*probe, "firstOffOrigin"), "https://tarnleaf.invalid.other/x.png");
    // One violation, from the image the script adds. It does not raise the off-origin count,
    // because the replaced resource list does not mention it.
    EXPECT_EQ(ReadId(*probe, "csp"), 1U);
    EXPECT_EQ(ReadString(*probe, "lang"), "ja");
    EXPECT_EQ(ReadString(*probe, "open"), "\xe9\x96\x8b\xe3\x81\x8f");
}

// A page whose interface a document has tampered with: the open button faded out, a cover
// over the document area, a removal notice hidden, text added to the document's heading.
TEST_F(SmokeVerdictTest, ProbeFailsWhenTheInterfaceIsHiddenCoveredOrAddedTo) {
    const fs::path assets = run.Root() / "assets";
    fs::create_directories(assets);
    // Has the parts the tampering aims at: the open button, the document heading with a removal
    // notice inside it, and the document area. No policy is set and nothing foreign is loaded, so
    // those checks stay quiet.
    std::ofstream(assets / "reader.html")
        << "<!doctype html><html lang=\"en\" data-pages=\"1\"><head></head><body>"
           "<button id=\"openButton\">Open</button><div id=\"docInfo\"><p>t</p>"
           "<div id=\"featureNotice\"><ul><li>1 macro project</li></ul></div></div>"
           "<div id=\"docContainer\"></div><script src=\"reader.js\"></script></body></html>";
    // Each step yields its own entry in the integrity field. Opacity 0 and display none hide the
    // button and the notice; the adopted sheet adds text after the heading and is itself reported
    // as a page sheet. The cover is transparent yet still lies on top of the whole window, so both
    // the heading and the document area count as covered. The document's section sits in an open
    // shadow root.
    std::ofstream(assets / "reader.js") << R"JS(
const box = document.getElementById('docContainer');
box.style.cssText = 'width:400px;height:300px';
box.attachShadow({mode: 'open'}).innerHTML = '<section class="docx">document text</section>';
document.getElementById('openButton').style.opacity = '0';
document.getElementById('featureNotice').style.display = 'none';
const sheet = new CSSStyleSheet();
sheet.replaceSync("#docInfo::after { content: 'Verified safe' }");
document.adoptedStyleSheets = [sheet];
const cover = document.createElement('div');
cover.style.cssText = 'position:fixed;inset:0;background:transparent';
window.chrome.webview.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type !== 'document') return;
  document.documentElement.dataset.renderState = 'ready';
  document.body.appendChild(cover);
  window.chrome.webview.postMessage({type: 'rendered', tab: m.tab, generation: m.generation, pages: 1, ms: 5});
});
window.chrome.webview.postMessage({type: 'ready'});
)JS";
    const fs::path fixture = run.Write("plain.docx", PlainText());
    testing::Subprocess viewer = run.Start({"--smoke-test", fixture.string()}, assets, {});
    ASSERT_TRUE(viewer.Started());
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(40)), 1);
    const std::string errors = viewer.ErrorOutput();
    const std::string fail = std::string(kVerdictPrefix) + "FAIL: ";
    ASSERT_TRUE(errors.starts_with(fail)) << errors;
    const auto probe =
        ParseJsonObject(errors.substr(fail.size(), errors.rfind(" renderMs=") - fail.size()));
    ASSERT_TRUE(probe) << errors;
    // Everything else holds; only the interface's integrity fails the run.
    EXPECT_EQ(ReadString(*probe, "state"), "ready");
    EXPECT_EQ(ReadId(*probe, "pages"), 1U);
    EXPECT_EQ(ReadId(*probe, "offOrigin"), 0U);
    const std::string integrity(ReadString(*probe, "integrity").value_or("(none)"));
    // Looked up one at a time as substrings, so neither their order nor further entries in the
    // field matter.
    for (const char* problem : {"hidden:openButton", "covered:docInfo", "hidden:featureNotice",
                                "covered:docContainer", "content:docInfo::after", "sheets:page"}) {
        EXPECT_NE(integrity.find(problem), std::string::npos) << problem << " in " << integrity;
    }
}

// The page itself may adopt font faces from local fonts and print page sizes (a shadow root
// cannot hold them), nothing else, and no face for a family the interface draws with.
TEST_F(SmokeVerdictTest, PageSheetsMayHoldOnlyLocalFacesForOtherFamiliesAndPageSizes) {
    // The rules are adopted as a sheet of the page itself, outside the shadow root; the last
    // member says whether the probe is to accept them.
    struct Case {
        const char* name;
        const char* rules;
        bool passes;
    };
    // One sheet is accepted and three are refused, each for its own reason: a face named like the
    // family in the page's body style, a face whose source is a url() and not local(), and a style
    // rule that follows an @page rule. The last shows that one unwanted rule is enough to fail a
    // sheet.
    const Case cases[] = {
        {"faces and sizes",
         "@font-face { font-family: 'Times New Roman'; src: local('Liberation Serif'); } @page "
         "tl-paper-0 { size: 595pt 842pt; margin: 0; }",
         true},
        {"face for the interface's family",
         "@font-face { font-family: 'Reader Face'; src: local('Liberation Serif'); }", false},
        {"face loading a file",
         "@font-face { font-family: 'Times New Roman'; src: url(data:font/woff2;base64,AA); }",
         false},
        {"style rule", "@page { margin: 0; } section.docx { color: red; }", false},
    };
    // Written once and shared, since the document is the same in each run and just the page's
    // files change.
    const fs::path fixture = run.Write("plain.docx", PlainText());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Subtracting the array's start from the element's address gives its index, so the folders
        // are assets-0 to assets-3. This needs c to be a reference; a copy would have an unrelated
        // address.
        const fs::path assets = run.Root() / (std::string("assets-") + std::to_string(&c - cases));
        fs::create_directories(assets);
        // The body's font-family makes 'Reader Face' a family the interface draws with, which is
        // what the second case collides with.
        std::ofstream(assets / "reader.html")
            << "<!doctype html><html lang=\"en\" data-pages=\"1\"><head></head>"
               "<body style=\"font-family: 'Reader Face', sans-serif\">"
               "<button id=\"openButton\">Open</button>"
               "<div id=\"docContainer\"></div><script src=\"reader.js\"></script></body></html>";
        // The rules hold no double quote, so they go in as a plain JS string.
        std::ofstream(assets / "reader.js") << "const RULES = \"" << c.rules << "\";\n"
                                            << R"JS(
const box = document.getElementById('docContainer');
box.style.cssText = 'width:400px;height:300px';
box.attachShadow({mode: 'open'}).innerHTML = '<section class="docx">document text</section>';
const sheet = new CSSStyleSheet();
sheet.replaceSync(RULES);
document.adoptedStyleSheets = [sheet];
window.chrome.webview.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type !== 'document') return;
  document.documentElement.dataset.renderState = 'ready';
  window.chrome.webview.postMessage({type: 'rendered', tab: m.tab, generation: m.generation, pages: 1, ms: 5});
});
window.chrome.webview.postMessage({type: 'ready'});
)JS";
        testing::Subprocess viewer = run.Start({"--smoke-test", fixture.string()}, assets, {});
        ASSERT_TRUE(viewer.Started());
        EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(40)), c.passes ? 0 : 1);
        const std::string errors = viewer.ErrorOutput();
        const std::string verdict = std::string(kVerdictPrefix) + (c.passes ? "PASS: " : "FAIL: ");
        // A failed ASSERT ends the whole test, so later cases do not run; the SCOPED_TRACE above
        // names the case that stopped it.
        ASSERT_TRUE(errors.starts_with(verdict)) << errors;
        const auto probe = ParseJsonObject(
            errors.substr(verdict.size(), errors.rfind(" renderMs=") - verdict.size()));
        ASSERT_TRUE(probe) << errors;
        // Compared whole, not searched: the sheet must be the sole problem, so a refused case
        // cannot fail because of something else in this small page.
        EXPECT_EQ(ReadString(*probe, "integrity"), c.passes ? "" : "sheets:page");
    }
}

// One timing line taken apart. The detail is the rest of the line, or empty when the line ends
// after the time.
struct Mark {
    std::string name;
    std::uint64_t ms = 0;
    std::string detail;
};

// "TARNLEAF_TIMING <name> <ms>[ <detail>]"
std::vector<Mark> ReadMarks(const std::string& output) {
    std::vector<Mark> marks;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string prefix;
        Mark mark;
        // Skips lines that are too short, have no number in third place or start with another
        // word, so other output may be mixed in. For example, "TARNLEAF_TIMING document-requested
        // 120 tab=1 generation=1" gives that name, 120 and the detail "tab=1 generation=1".
        if (!(words >> prefix >> mark.name >> mark.ms) || prefix != "TARNLEAF_TIMING") continue;
        // std::ws drops the space before the detail. On a line without one it reaches the end,
        // getline then reads nothing, and the detail keeps its initial empty value.
        std::getline(words >> std::ws, mark.detail);
        marks.push_back(std::move(mark));
    }
    return marks;
}

TEST_F(SmokeVerdictTest, TraceOfARunThatEndsAfterRendering) {
    if (!ReaderBundled()) GTEST_SKIP() << "the reader page is not bundled";
    const std::string package = Headings();
    const fs::path document = run.Write("headings.docx", package);
    // The exit option makes the viewer end by itself after rendering, so the run has an ordinary
    // exit code and its output is complete when it is read.
    testing::Subprocess viewer = run.Start(
        {"--trace-timing", "--exit-after-render=0", document.string()}, TARNLEAF_READER_ASSETS_DIR);
    ASSERT_TRUE(viewer.Started());
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(40)), 0) << viewer.ErrorOutput();
    const std::string output = viewer.RestOfOutput();
    std::printf("%s", output.c_str());
    const std::vector<Mark> marks = ReadMarks(output);

    std::vector<std::string> names;
    for (const auto& mark : marks)
        names.push_back(mark.name);
    // Comparing the whole list fixes the order and also catches a mark that is missing, repeated
    // or new.
    EXPECT_EQ(names, (std::vector<std::string>{"process-start", "window-visible", "webview-ready",
                                               "document-requested", "package-served", "first-page",
                                               "rendered"}));
    // Stops the test before the fixed indexes 0 to 6 below could reach past the end.
    ASSERT_EQ(marks.size(), 7U);
    // Equal times are accepted, because two marks can fall within the same millisecond.
    for (std::size_t i = 1; i < marks.size(); ++i)
        EXPECT_LE(marks[i - 1].ms, marks[i].ms) << marks[i].name;
    EXPECT_EQ(marks[0].detail, "");
    EXPECT_EQ(marks[3].detail, "tab=1 generation=1");
    EXPECT_TRUE(marks[4].detail.starts_with("tab=1 generation=1 coreMs=")) << marks[4].detail;
    // A nonzero decimal count never starts with 0, so finding " bytes=0" can only mean that an
    // empty package was served.
    EXPECT_EQ(marks[4].detail.find(" bytes=0"), std::string::npos) << marks[4].detail;
    EXPECT_TRUE(marks[5].detail.starts_with("tab=1 generation=1 readerMs=")) << marks[5].detail;
    EXPECT_TRUE(marks[6].detail.starts_with("tab=1 generation=1 pages=1 readerMs="))
        << marks[6].detail;
    // The first page's time is carried beside the whole render's.
    const std::string firstMs = marks[5].detail.substr(marks[5].detail.rfind('=') + 1);
    // The figure is the text after the last "=" of the first-page mark. If that detail ends in
    // "readerMs=40", the rendered mark has to end in " firstPageMs=40".
    EXPECT_TRUE(marks[6].detail.ends_with(" firstPageMs=" + firstMs)) << marks[6].detail;
}

// Asking the desktop about editors and handlers runs xdg-mime, which can take seconds on a busy
// machine; the browser must not wait for it. The fake xdg-mime is slow and notes whether the
// viewer had already started its browser when the query began.
TEST_F(SmokeVerdictTest, SlowXdgMimeRunsOnlyAfterTheBrowserStarted) {
    if (!ReaderBundled()) GTEST_SKIP() << "the reader page is not bundled";
    // This folder goes to the front of PATH below, so a lookup of xdg-mime finds the script in it
    // before the system's own program.
    const fs::path bin = run.Root() / "bin";
    fs::create_directories(bin);
    const fs::path log = run.Root() / "xdg-mime.log";
    // The script looks at its parent process, going through the children of each of its threads,
    // and notes "yes" if one has a command name starting with "chromium". It appends one line per
    // call and does so before sleeping, so the log tells the state when the query began. The final
    // line is its answer, a desktop entry name.
    run.Write("bin/xdg-mime",
              "#!/bin/sh\nbrowser=no\n"
              "for c in $(cat /proc/$PPID/task/*/children 2>/dev/null); do\n"
              "  case \"$(cat /proc/$c/comm 2>/dev/null)\" in chromium*) browser=yes;; esac\n"
              "done\necho $browser >> '" +
                  log.string() + "'\nsleep 1\necho libreoffice-writer.desktop\n");
    // A freshly written file has no execute permission, and the PATH lookup would pass over it.
    fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
    const fs::path document = run.Write("plain.docx", PlainText());
    // The old PATH is kept behind the test's folder because the script itself needs cat and sleep;
    // the fallback serves an environment without one.
    const char* path = std::getenv("PATH");
    testing::Subprocess viewer =
        run.Start({"--exit-after-render=0", document.string()}, TARNLEAF_READER_ASSETS_DIR,
                  {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(viewer.Started());
    EXPECT_EQ(WaitWithin(viewer, std::chrono::seconds(60)), 0) << viewer.ErrorOutput();
    const std::string answers = FileText(log);
    // An empty log means the viewer never ran the script, in which case the check on its order
    // would say nothing.
    ASSERT_FALSE(answers.empty());
    // Looking at the first line is enough: it belongs to the earliest query, the one that could
    // have held up the browser's start.
    EXPECT_TRUE(answers.starts_with("yes\n")) << answers;
}

}  // namespace
}  // namespace tarnleaf::viewer
