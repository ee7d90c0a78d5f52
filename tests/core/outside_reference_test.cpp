// Hostile documents that try to make an editor opening the cleaned copy load something from
// outside it, or that pass other content off as a picture. Each fixture is built in code and named
// after what it attacks; each produced package must hold no such address anywhere, report what was
// removed, and open again.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "package_scan.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/image_signature.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {
namespace {

using testing::DocxBuilder;
using testing::findLoadableAddresses;
using testing::relType;

// --- picture bytes -----------------------------------------------------------------------------

std::string bytes(std::initializer_list<unsigned char> list, std::size_t padTo = 0) {
    // The list is copied as it stands and then grown with zero bytes; padTo never cuts a longer
    // list short. Building from a list keeps embedded zero bytes, where a plain string literal
    // turned into a std::string would end at the first one.
    std::string out(list.begin(), list.end());
    if (out.size() < padTo) out.resize(padTo, '\0');
    return out;
}

// Twelve bytes are listed and 52 zeros follow, giving 64. That is the eight-byte PNG signature and
// the length of the first chunk, enough to be recognised by its start but not a picture that could
// be decoded.
const std::string kPng = bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, 64);
const std::string kJpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, 64);

// Builds an 88-byte header: a little-endian record type of 1, then zeros, with the " EMF"
// signature at offset 40. The replacement swaps four bytes for four, so the length stays 88. The
// table below also uses the same start without the signature, which must be refused.
std::string emf() {
    std::string out = bytes({1, 0, 0, 0, 108, 0, 0, 0}, 88);
    out.replace(40, 4, " EMF");
    return out;
}

TEST(ImageFormatOf, KnowsTheAllowedPicturesByTheirFirstBytes) {
    struct Case {
        std::string_view name;
        std::string data;
        ImageFormat format;
    };
    // Several refused rows are near copies of accepted ones, to pin down how much must match. The
    // six plain WMF bytes pass when padded to 18 and fail alone; "BM" followed by ordinary text is
    // not a bitmap; a record type of 1 without " EMF" is not an EMF. Loosening a check to its
    // first two bytes would break these rows.
    const Case cases[] = {
        {"png", kPng, ImageFormat::Png},
        {"jpeg", kJpeg, ImageFormat::Jpeg},
        {"gif87a", "GIF87a\x01\x00\x01\x00", ImageFormat::Gif},
        {"gif89a", "GIF89a\x01\x00\x01\x00", ImageFormat::Gif},
        {"bmp", bytes({'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}), ImageFormat::Bmp},
        {"tiff little-endian", bytes({'I', 'I', 42, 0, 8, 0, 0, 0}), ImageFormat::Tiff},
        {"tiff big-endian", bytes({'M', 'M', 0, 42, 0, 0, 0, 8}), ImageFormat::Tiff},
        {"emf", emf(), ImageFormat::Emf},
        {"placeable wmf", bytes({0xD7, 0xCD, 0xC6, 0x9A, 0, 0}), ImageFormat::Wmf},
        {"plain wmf", bytes({1, 0, 9, 0, 0, 3}, 18), ImageFormat::Wmf},
        // What hostile packages store under picture names.
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>",
         ImageFormat::None},
        {"svg after a byte-order mark", "\xEF\xBB\xBF<svg/>", ImageFormat::None},
        {"html", "<!DOCTYPE html><html><img src=http://evil.example/x></html>", ImageFormat::None},
        {"script", "alert(1)", ImageFormat::None},
        {"text starting BM", "BM is a fine name for a text file", ImageFormat::None},
        {"emf record without its signature", bytes({1, 0, 0, 0}, 88), ImageFormat::None},
        {"wmf header cut short", bytes({1, 0, 9, 0, 0, 3}), ImageFormat::None},
        {"png signature cut short", "\x89PNG\r\n", ImageFormat::None},
        {"empty", "", ImageFormat::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageFormatOf(c.data), c.format);
    }
}

// This covers a helper from the testing namespace, not the library. A form it failed to recognise
// would weaken tests that rely on it without any of them failing, so a new way of writing an
// address belongs here first.
TEST(LooksLikeAddress, CatchesTheWaysAnAddressIsWritten) {
    struct Case {
        std::string_view value;
        bool address;
    };
    // The true rows include leading blanks, capitals, a scheme with no slashes after it, drive
    // letters with either slash, and an address wrapped in url(). The false rows are ordinary
    // attribute values such as relationship ids, file names, font names and shape type references,
    // which must not raise an alarm. Each backslash is doubled by C++ escaping, so four in the
    // source are two in the value.
    const Case cases[] = {
        {"http://evil.example/a.png", true},
        {" HTTP://evil.example/a.png", true},
        {"\thttps:evil.example", true},
        {"ftp://evil.example/x", true},
        {"FILE:///C:/secret.png", true},
        {"\\\\evil.example\\share\\a.png", true},
        {"\\\\?\\UNC\\evil.example\\share\\a.png", true},
        {"//evil.example/a.png", true},
        {"C:\\Users\\a.png", true},
        {"d:/a.png", true},
        {"url(http://evil.example/a.png)", true},
        {"rId5", false},
        {"image1.png", false},
        {"Times New Roman", false},
        {"#_x0000_t75", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(testing::looksLikeAddress(c.value), c.address);
    }
}

// --- hostile documents -------------------------------------------------------------------------

constexpr std::string_view kWebSettingsType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml";
constexpr std::string_view kNumberingType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";

// A document element with the usual prefixes, the page background, then the body.
std::string documentWithBackground(std::string_view background, std::string_view body) {
    // The background goes directly in front of the first "<w:body>", so wordDocumentXml must write
    // that tag without attributes. If the tag were not found, insert would get npos and throw
    // std::out_of_range rather than quietly yield a document without its background.
    std::string out = testing::wordDocumentXml(body);
    const auto at = out.find("<w:body>");
    out.insert(at, background);
    return out;
}

// The attributes are pasted in unescaped, so the caller supplies finished XML, including any
// character references. One case depends on this to put "&#9;" in front of an address.
std::string vmlPicture(std::string_view imagedataAttributes) {
    return "<w:p><w:r><w:pict><v:shape style=\"width:10pt;height:10pt\"><v:imagedata " +
           std::string(imagedataAttributes) + "/></v:shape></w:pict></w:r></w:p>";
}

// Returns the drawing without a paragraph or run, so that it can also be placed inside a mc:Choice
// that already sits in a run. The namespace prefixes are not declared here and must come from the
// enclosing document.
std::string drawing(std::string_view blipAttributes, std::string_view docPrAttributes = {},
                    std::string_view blipChildren = {}) {
    std::string blip = "<a:blip " + std::string(blipAttributes);
    // With no children the element closes itself; otherwise the children need an open and a
    // closing tag. For r:link="x" alone this gives <a:blip r:link="x"/>.
    blip += blipChildren.empty() ? "/>" : ">" + std::string(blipChildren) + "</a:blip>";
    return "<w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\" " + std::string(docPrAttributes) +
           "/><a:graphic>"
           "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr/><pic:blipFill>" +
           blip +
           "</pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline>"
           "</w:drawing>";
}

// Adds the paragraph and run that a drawing needs at body level. Use drawing() instead where a run
// is already open.
std::string drawingPicture(std::string_view blipAttributes, std::string_view docPrAttributes = {},
                           std::string_view blipChildren = {}) {
    return "<w:p><w:r>" + drawing(blipAttributes, docPrAttributes, blipChildren) + "</w:r></w:p>";
}

// A document whose body is given, with an image relationship rIdImg to word/media/<name> holding
// data under the content type declared for its extension.
DocxBuilder withImage(std::string_view body, std::string name, std::string data,
                      std::string contentType) {
    // The name is used three ways: its extension for the content type, "word/media/" plus the name
    // for the part, and "media/" plus the name for the target, which is relative to the directory
    // of word/document.xml. For "image1.png" the dot is at index 6, so "png" is declared. The name
    // must have an extension, since without a dot the whole name would be declared as one.
    DocxBuilder b;
    b.body(body);
    const auto dot = name.rfind('.');
    b.addDefault(name.substr(dot + 1), std::move(contentType));
    b.addPart("word/media/" + name, std::move(data));
    b.addRelationship("word/document.xml", "rIdImg", relType("image"), "media/" + name);
    return b;
}

struct Expectation {
    FeatureCode code;
    std::uint32_t count;
};

// build is a plain function pointer, so only lambdas without captures fit. It runs when the case
// runs, which keeps package building out of static initialisation. present and absent are plain
// substring searches over entry names and contents alike.
struct HostileCase {
    std::string_view name;
    DocxBuilder (*build)();
    std::vector<Expectation> counts;   // every other remote-image or external-content count is 0
    std::vector<std::string> present;  // pieces the package must still hold
    std::vector<std::string> absent;   // pieces no part of the package may hold
};

// Host names carry the expected outcome: evil.example must be gone from the package, while
// kept.example and inert.example belong to values that must survive. Keep to this when adding a
// case, because the absent lists search for the host alone.
const HostileCase kHostileCases[] = {
    {"remote VML picture",
     [] {
         // The v:imagedata element is expected to remain and only its address to go, so the shape
         // keeps its structure.
         return DocxBuilder().body(vmlPicture("src=\"http://evil.example/a.png\" o:title=\"\""));
     },
     {{FeatureCode::RemoteImage, 1}},
     {"<v:imagedata"},
     {"evil.example"}},
    {"remote page background fill",
     [] {
         return DocxBuilder().documentXml(documentWithBackground(
             "<w:background w:color=\"FFFFFF\"><v:background id=\"_x0000_s1025\">"
             "<v:fill src=\"https://evil.example/bg.png\" o:title=\"bg\" recolor=\"t\" "
             "type=\"frame\"/></v:background></w:background>",
             "<w:p><w:r><w:t>Text</w:t></w:r></w:p>"));
     },
     {{FeatureCode::RemoteImage, 1}},
     {"<v:fill", "<w:background"},
     {"evil.example"}},
    {"remote o:href beside an embedded picture",
     [] {
         // One picture has both an embedded image and an address. The address is removed and
         // counted once, while the r:id and the image part it leads to must stay, so the picture
         // is not lost with its link.
         return withImage(vmlPicture("r:id=\"rIdImg\" o:href=\"file:///C:/secret/a.png\""),
                          "image1.png", kPng, "image/png");
     },
     {{FeatureCode::RemoteImage, 1}},
     {"r:id=\"rIdImg\"", "word/media/image1.png"},
     {"secret", "file:"}},
    {"remote o:althref and src on one picture count once",
     [] {
         // The count is per picture, not per attribute: two addresses on one v:imagedata give 1.
         return DocxBuilder().body(vmlPicture(
             "src=\"http://evil.example/a.png\" o:althref=\"http://evil.example/b.png\""));
     },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"UNC path in a picture",
     [] { return DocxBuilder().body(vmlPicture("src=\"\\\\evil.example\\share\\a.png\"")); },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"long UNC path in a picture",
     [] {
         return DocxBuilder().body(vmlPicture("src=\"\\\\?\\UNC\\evil.example\\share\\a.png\""));
     },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"address hidden behind blanks and capitals",
     [] { return DocxBuilder().body(vmlPicture("src=\" &#9;HTTP://evil.example/a.png\"")); },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"scheme-relative address",
     [] { return DocxBuilder().body(vmlPicture("src=\"//evil.example/a.png\"")); },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"relative path that resolves beside the document",
     [] { return DocxBuilder().body(vmlPicture("src=\"..\\..\\evil\\a.png\"")); },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil"}},
    {"remote stroke, fill and image of shapes",
     [] {
         // Here three separate elements each name a source, so the count is 3, one for each of
         // stroke, fill and image. All three elements must outlive their addresses.
         return DocxBuilder().body(
             "<w:p><w:r><w:pict><v:group>"
             "<v:rect><v:stroke src=\"ftp://evil.example/pen.png\" filltype=\"pattern\"/></v:rect>"
             "<v:oval><v:fill src=\"http://evil.example/f.png\" type=\"tile\"/></v:oval>"
             "<v:image src=\"https://evil.example/i.png\"/>"
             "</v:group></w:pict></w:r></w:p>");
     },
     {{FeatureCode::RemoteImage, 3}},
     {"<v:stroke", "<v:fill", "<v:image"},
     {"evil.example"}},
    {"four remote references in one document",
     [] {
         // The four are the background fill, a drawing linked through a relationship, a src and an
         // o:href. The linked drawing adds 1 in total, so its r:link and the relationship behind
         // it must not be counted separately, which would give 5.
         DocxBuilder b;
         b.documentXml(documentWithBackground(
             "<w:background><v:background><v:fill src=\"http://evil.example/1.png\"/>"
             "</v:background></w:background>",
             drawingPicture("r:link=\"rIdLink\"") +
                 vmlPicture("src=\"http://evil.example/3.png\"") +
                 vmlPicture("o:href=\"http://evil.example/4.png\"")));
         b.addRelationship("word/document.xml", "rIdLink", relType("image"),
                           "http://evil.example/2.png", true);
         return b;
     },
     {{FeatureCode::RemoteImage, 4}},
     {},
     {"evil.example"}},
    {"remote picture in both branches of one drawing counts once",
     [] {
         // The two branches are alternative forms of one picture and an editor shows just one of
         // them, so the linked drawing and the VML fallback together count as 1. drawing() is used
         // because the run is already open around the mc:AlternateContent.
         DocxBuilder b;
         b.body("<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">" +
                drawing("r:link=\"rIdLink\"") +
                "</mc:Choice><mc:Fallback><w:pict><v:shape><v:imagedata "
                "src=\"http://evil.example/a.png\"/>"
                "</v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>");
         b.addRelationship("word/document.xml", "rIdLink", relType("image"),
                           "http://evil.example/a.png", true);
         return b;
     },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"remote picture bullet in the numbering part",
     [] {
         // The address lives only in word/numbering.xml and the main document holds none. The case
         // therefore fails if cleaning stops at the main part.
         DocxBuilder b;
         b.addPart("word/numbering.xml",
                   "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\" xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:numPicBullet "
                   "w:numPicBulletId=\"0\"><w:pict><v:shape><v:imagedata "
                   "src=\"http://evil.example/bullet.gif\"/></v:shape></w:pict></w:numPicBullet>"
                   "</w:numbering>",
                   kNumberingType);
         b.addRelationship("word/document.xml", "rIdNum", relType("numbering"), "numbering.xml");
         return b;
     },
     {{FeatureCode::RemoteImage, 1}},
     {"<w:numPicBullet"},
     {"evil.example"}},
    {"remote frameset frame",
     [] {
         // Each frame with an outside source is removed whole and counted, giving 2, while the
         // frameset stays. The absent piece is "<w:frame>" with its closing bracket because
         // "<w:frame" would also match the "<w:frameset" that must be kept.
         DocxBuilder b;
         b.addPart("word/webSettings.xml",
                   "<w:webSettings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\"><w:frameset><w:frame><w:name w:val=\"left\"/>"
                   "<w:sourceFileName w:val=\"http://evil.example/left.htm\"/></w:frame>"
                   "<w:frame><w:name w:val=\"right\"/>"
                   "<w:sourceFileName w:val=\"\\\\evil.example\\share\\right.htm\"/></w:frame>"
                   "</w:frameset></w:webSettings>",
                   kWebSettingsType);
         b.addRelationship("word/document.xml", "rIdWeb", relType("webSettings"),
                           "webSettings.xml");
         return b;
     },
     {{FeatureCode::ExternalContent, 2}},
     {"<w:frameset"},
     {"evil.example", "<w:frame>"}},
    {"remote frame through a relationship",
     [] {
         // The settings part holds only an id; the address is in that part's own relationships.
         // Removing the frame and its relationship together counts as 1.
         DocxBuilder b;
         b.addPart("word/webSettings.xml",
                   "<w:webSettings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships\"><w:frameset><w:frame><w:name w:val=\"f\"/>"
                   "<w:sourceFileName r:id=\"rIdF\"/></w:frame></w:frameset></w:webSettings>",
                   kWebSettingsType);
         b.addRelationship("word/document.xml", "rIdWeb", relType("webSettings"),
                           "webSettings.xml");
         b.addRelationship("word/webSettings.xml", "rIdF", relType("frame"),
                           "http://evil.example/f.htm", true);
         return b;
     },
     {{FeatureCode::ExternalContent, 1}},
     {"<w:frameset"},
     {"evil.example", "<w:frame>"}},
    {"schema library fetched from a remote share",
     [] {
         // Two locations on one schema count once. The sl:uri merely names the schema and is not
         // something to fetch, so it has to survive even though it looks like an address.
         DocxBuilder b;
         b.addPart("word/settings.xml",
                   "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\" xmlns:sl=\"http://schemas.openxmlformats.org/schemaLibrary/2006/"
                   "main\"><sl:schemaLibrary><sl:schema sl:uri=\"http://inert.example/ns\" "
                   "sl:manifestLocation=\"\\\\evil.example\\m.xml\" "
                   "sl:schemaLocation=\"http://evil.example/s.xsd\"/></sl:schemaLibrary>"
                   "</w:settings>",
                   testing::kSettingsContentType);
         b.addRelationship("word/document.xml", "rIdSet", relType("settings"), "settings.xml");
         return b;
     },
     {{FeatureCode::ExternalContent, 1}},
     {"sl:uri=\"http://inert.example/ns\""},
     {"evil.example"}},
    {"href naming a picture's image",
     [] { return DocxBuilder().body(vmlPicture("href=\"https://evil.example/a.png\"")); },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"evil.example"}},
    {"online video played from the web",
     [] {
         // The address hides in escaped HTML inside an attribute, so it does not start the
         // attribute value. The whole extension list is expected to go, while the embedded still
         // picture and its part remain.
         return withImage(
             drawingPicture("r:embed=\"rIdImg\"", {},
                            "<a:extLst><a:ext uri=\"{C809E66F-F1BF-436E-b5F7-EEA9579F0CBA}\">"
                            "<wp15:webVideoPr xmlns:wp15=\"http://schemas.microsoft.com/office/"
                            "word/2012/wordprocessingDrawing\" embeddedHtml=\"&lt;iframe "
                            "src=&quot;https://evil.example/embed/x&quot;&gt;&lt;/iframe&gt;\" "
                            "h=\"270\" w=\"480\"/></a:ext></a:extLst>"),
             "image1.png", kPng, "image/png");
     },
     {{FeatureCode::ExternalContent, 1}},
     {"r:embed=\"rIdImg\"", "word/media/image1.png"},
     {"evil.example", "webVideoPr", "<a:extLst"}},
    {"shape click targets outside the hyperlink rules",
     [] {
         // These hrefs are click targets rather than picture sources, so neither of the two counts
         // rises. The file and UNC targets are dropped, and the https and mailto ones must be
         // kept. An href on v:imagedata is different: the case above counts it as a remote image.
         return DocxBuilder().body(
             "<w:p><w:r><w:pict>"
             "<v:shape href=\"file:///C:/evil/run.exe\"/>"
             "<v:rect href=\"\\\\evil.example\\share\\x\"/>"
             "<v:oval href=\"https://kept.example/page\"/>"
             "<v:line href=\"mailto:someone@kept.example\"/>"
             "</w:pict></w:r></w:p>");
     },
     {},
     {"href=\"https://kept.example/page\"", "href=\"mailto:someone@kept.example\""},
     {"evil"}},
    {"drawing copy hidden in gfxdata",
     [] {
         // The attribute is dropped without adding to either count, and the shape that carried it
         // stays.
         return DocxBuilder().body(
             "<w:p><w:r><w:pict><v:shape o:gfxdata=\"UEsDBBQABgAIAAAAIQBa\"/></w:pict>"
             "</w:r></w:p>");
     },
     {},
     {"<v:shape"},
     {"gfxdata", "UEsDBBQ"}},
    {"SVG stored as PNG",
     [] {
         // The file name and declared type both say PNG, so only the bytes can give this away. The
         // part, its relationship and the reference must all go, which "image1.png" and "rIdImg"
         // check between them; the a:blip element stays.
         return withImage(drawingPicture("r:embed=\"rIdImg\""), "image1.png",
                          "<svg xmlns=\"http://www.w3.org/2000/svg\"><image "
                          "href=\"http://evil.example/x.png\"/><script>x()</script></svg>",
                          "image/png");
     },
     {{FeatureCode::RemoteImage, 1}},
     {"<a:blip"},
     {"image1.png", "<svg", "rIdImg"}},
    {"HTML stored as JPEG",
     [] {
         // The same rule reached through a VML r:id instead of a drawing's r:embed, with a
         // different extension and type.
         return withImage(vmlPicture("r:id=\"rIdImg\""), "image1.jpeg",
                          "<html><body><img src=\"http://evil.example/x\"></body></html>",
                          "image/jpeg");
     },
     {{FeatureCode::RemoteImage, 1}},
     {"<v:imagedata"},
     {"image1.jpeg", "<html", "rIdImg"}},
    {"SVG under its own type",
     [] {
         // Nothing is disguised here and the SVG holds no outside address, yet it is still
         // removed. What decides is whether the format is an allowed one, not whether something
         // bad was found in it.
         return withImage(drawingPicture("r:embed=\"rIdImg\""), "image1.svg",
                          "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");
     },
     {{FeatureCode::RemoteImage, 1}},
     {},
     {"image1.svg", "rIdImg"}},
    {"JPEG named .png stays",
     [] {
         // A name that disagrees with the bytes is acceptable as long as the bytes are an allowed
         // format. The three-byte piece proves that the image data itself survived, not just its
         // entry name.
         return withImage(drawingPicture("r:embed=\"rIdImg\""), "image1.png", kJpeg, "image/png");
     },
     {},
     {"word/media/image1.png", "r:embed=\"rIdImg\"", "\xFF\xD8\xFF"},
     {}},
    {"EMF named .wmf stays",
     [] { return withImage(vmlPicture("r:id=\"rIdImg\""), "image1.wmf", emf(), "image/x-wmf"); },
     {},
     {"word/media/image1.wmf", "r:id=\"rIdImg\""},
     {}},
    {"inert URIs stay",
     [] {
         // Web addresses here serve as a schema name, a namespace mapping and description text,
         // none of which is loaded. The case guards against cleaning that removes everything
         // resembling an address.
         DocxBuilder b;
         b.body(
             "<w:customXml w:uri=\"http://inert.example/schema\" w:element=\"x\">"
             "<w:p><w:r><w:t>Text</w:t></w:r></w:p></w:customXml>"
             "<w:sdt><w:sdtPr><w:dataBinding w:prefixMappings=\"xmlns:ns0='http://inert.example/"
             "data'\" w:xpath=\"/ns0:root[1]/ns0:x[1]\" w:storeItemID=\"{0}\"/></w:sdtPr>"
             "<w:sdtContent><w:p/></w:sdtContent></w:sdt>" +
             drawingPicture("r:embed=\"rIdImg\"",
                            "descr=\"see http://inert.example/alt\" "
                            "title=\"http://inert.example/t\""));
         b.addDefault("png", "image/png");
         b.addPart("word/media/image1.png", kPng);
         b.addRelationship("word/document.xml", "rIdImg", relType("image"), "media/image1.png");
         return b;
     },
     {},
     {"w:uri=\"http://inert.example/schema\"", "http://inert.example/data",
      "descr=\"see http://inert.example/alt\"", "title=\"http://inert.example/t\""},
     {}},
};

struct Produced {
    OpenResult result;
    std::string allText;  // every entry's name and bytes, one after another
};

Produced produce(const DocxBuilder& builder) {
    Produced out;
    // The package borrows these limits as well as the bytes in out.result.package, so both must
    // stay alive and unchanged until the entries have been read.
    const OpenLimits limits;
    out.result = openDocumentBytes(builder.build(), limits);
    if (!out.result.ok) return out;
    OpenError error;
    ZipPackage package(out.result.package, limits);
    // Returning here leaves allText empty, so every piece listed in present would then be reported
    // as lost.
    if (!package.open(error)) return out;
    for (const ZipEntry& entry : package.entries()) {
        std::string data;
        if (!package.readPart(entry, data, error)) break;
        // The line breaks stop a search from matching across the seam between a name and its data
        // or between two entries.
        out.allText += entry.name + "\n" + data + "\n";
    }
    return out;
}

// A code that is not listed counts as 0, so callers need not tell an absent feature from one with
// a zero count.
std::uint32_t countOf(const OpenResult& result, FeatureCode code) {
    for (const FeatureCount& feature : result.features) {
        if (feature.code == code) return feature.count;
    }
    return 0;
}

TEST(OutsideReferences, HostileDocumentsComeOutCleanCountedAndOpenAgain) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        const Produced produced = produce(c.build());
        // ASSERT leaves the whole test, not just this case, so later cases do not run after a
        // failed open. The checks that follow use EXPECT or ADD_FAILURE, so one case can report
        // several problems at once.
        ASSERT_TRUE(produced.result.ok) << produced.result.errorCode;

        // This scan knows nothing about the case, so it can find an address that the absent list
        // did not think to name.
        for (const std::string& finding : findLoadableAddresses(produced.result.package)) {
            ADD_FAILURE() << finding;
        }
        for (const std::string& piece : c.present) {
            EXPECT_NE(produced.allText.find(piece), std::string::npos) << "lost: " << piece;
        }
        for (const std::string& piece : c.absent) {
            EXPECT_EQ(produced.allText.find(piece), std::string::npos) << "kept: " << piece;
        }

        std::uint32_t remote = 0;
        std::uint32_t external = 0;
        // Anything other than RemoteImage lands in external, so counts may hold only these two
        // codes, at most once each; a repeated code would overwrite the earlier number. A code
        // left out keeps its zero and is still checked below.
        for (const Expectation& e : c.counts) {
            (e.code == FeatureCode::RemoteImage ? remote : external) = e.count;
        }
        EXPECT_EQ(countOf(produced.result, FeatureCode::RemoteImage), remote);
        EXPECT_EQ(countOf(produced.result, FeatureCode::ExternalContent), external);

        // The cleaned copy opens again and has nothing left to remove.
        const OpenResult again = openDocumentBytes(produced.result.package, OpenLimits{});
        ASSERT_TRUE(again.ok) << again.errorCode;
        EXPECT_EQ(countOf(again, FeatureCode::RemoteImage), 0u);
        EXPECT_EQ(countOf(again, FeatureCode::ExternalContent), 0u);
        // Compares the output of the second opening with that of a third, byte for byte. The
        // output must have settled by then, so that opening and saving repeatedly does not keep
        // changing the package.
        EXPECT_EQ(again.package, openDocumentBytes(again.package, OpenLimits{}).package);
    }
}

}  // namespace
}  // namespace tarnleaf::core
