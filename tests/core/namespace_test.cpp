/*
 * Checks how namespace prefixes in XML parts become NamespaceId values, and the tree helpers built
 * on that. A part is parsed from literal text, declarations are pushed onto a NamespaceScope from
 * the outermost element inwards, and names are resolved against whatever the scope holds at that
 * moment. Callers note size() before a push and pass it to truncate() to leave an element again.
 * The lookup helpers receive the caller's scope and are expected to hand it back at its old size,
 * while unwrapElement changes the tree itself, so its tests compare the serialized result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {
namespace {

// The part is returned by pointer and must be kept in a variable by the caller: pugixml nodes are
// plain handles into part->document and dangle once the part is destroyed. A failed parse is
// recorded as a non-fatal failure with the error code, and the part is still returned.
std::unique_ptr<XmlPart> parsed(std::string text) {
    auto part = std::make_unique<XmlPart>();
    part->text = std::move(text);
    OpenError error;
    EXPECT_TRUE(parseXmlPart(*part, OpenLimits{}, error)) << error.code();
    return part;
}

// The n-th element child of node.
pugi::xml_node elementChild(pugi::xml_node node, int index) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        // The type test comes first so that text nodes do not use up the index. With index 1 over
        // text, a, text, b: the first text is skipped, a compares 1 and leaves 0, the second text
        // is skipped, and b compares 0 and is returned.
        if (child.type() == pugi::node_element && index-- == 0) return child;
    }
    // A null node when there are not enough element children.
    return {};
}

// Resolves the element reached by a path of element-child indexes from the root, with the
// declarations of every element on the way in scope, as a walker would have them.
ResolvedName resolveAt(const XmlPart& part, std::initializer_list<int> path) {
    NamespaceScope scope;
    pugi::xml_node node = part.document.document_element();
    // The root goes in first and each step pushes the next element, so inner declarations lie
    // above outer ones and shadow them. The target is pushed too, since an element's own
    // declarations apply to its own name. An empty path resolves the root.
    scope.pushDeclarations(node);
    for (int index : path) {
        node = elementChild(node, index);
        scope.pushDeclarations(node);
    }
    return scope.resolveElement(node);
}

TEST(NamespaceTable, HoldsEachVocabularyOnce) {
    std::set<std::string_view> uris;
    std::set<NamespaceId> ids;
    for (const auto& entry : namespaceTable) {
        // insert() reports false for a URI that is already in the set, which catches a repeated
        // row. The ids get no such check, because several URIs may share one id, as the strict and
        // transitional forms do.
        EXPECT_TRUE(uris.insert(entry.uri).second) << entry.uri;
        ids.insert(entry.id);
        EXPECT_GE(static_cast<int>(entry.id), 2);
        EXPECT_LE(static_cast<int>(entry.id), 25);
        // Ties the lookup to the table: each row must be found again through its own URI.
        EXPECT_EQ(namespaceForUri(entry.uri), entry.id);
    }
    // The range checks above allow 25 - 2 + 1 = 24 different ids, so a set of 24 means none is
    // missing.
    EXPECT_EQ(ids.size(), 24u);  // every id from 2 to 25
}

TEST(NamespaceForUri, ComparesBytes) {
    struct Case {
        std::string_view uri;
        NamespaceId id;
    };
    // The first eight rows are exact URIs. The rest are near misses: an added trailing slash, an
    // upper-case scheme, a missing trailing slash, upper-case VML, and the empty string. No
    // trimming or case folding may turn them into a match.
    const Case cases[] = {
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
         NamespaceId::Wordprocessing},
        {"http://purl.oclc.org/ooxml/wordprocessingml/main", NamespaceId::Wordprocessing},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships", NamespaceId::Relationships},
        {"http://purl.oclc.org/ooxml/drawingml/main", NamespaceId::DrawingMain},
        {"http://purl.oclc.org/ooxml/officeDocument/math", NamespaceId::Math},
        {"urn:schemas-microsoft-com:vml", NamespaceId::Vml},
        {"http://purl.org/dc/elements/1.1/", NamespaceId::DublinCore},
        {"http://schemas.openxmlformats.org/package/2006/content-types", NamespaceId::ContentTypes},
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main/", NamespaceId::Unknown},
        {"HTTP://schemas.openxmlformats.org/wordprocessingml/2006/main", NamespaceId::Unknown},
        {"http://purl.org/dc/elements/1.1", NamespaceId::Unknown},
        {"urn:schemas-microsoft-com:VML", NamespaceId::Unknown},
        {"", NamespaceId::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(namespaceForUri(c.uri), c.id);
    }
}

TEST(NamespaceScope, StrictAndTransitionalResolveAlike) {
    for (std::string_view uri : {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                                 "http://purl.oclc.org/ooxml/wordprocessingml/main"}) {
        SCOPED_TRACE(uri);
        auto part = parsed("<w:document xmlns:w=\"" + std::string(uri) +
                           "\"><w:body><w:p/></w:body></w:document>");
        // Path {0, 0} goes from w:document to w:body to w:p, so the binding has to carry down two
        // levels from the root.
        EXPECT_EQ(resolveAt(*part, {0, 0}), (ResolvedName{NamespaceId::Wordprocessing, "p"}));
    }
}

TEST(NamespaceScope, ResolvesElementNames) {
    struct Case {
        std::string_view what;
        std::string xml;  // the element under test is the root's first child element
        ResolvedName expected;
    };
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    // None and Unknown are separate outcomes. An unprefixed name with no default declaration gives
    // None; a prefix that nothing declares, or one bound to a URI outside the table, gives
    // Unknown. The local name is expected in every row, even where the namespace is not
    // recognized.
    const Case cases[] = {
        {"prefix declared on the root",
         "<r xmlns:w=\"" + w + "\"><w:p/></r>",
         {NamespaceId::Wordprocessing, "p"}},
        {"any prefix works",
         "<r xmlns:zz=\"" + w + "\"><zz:p/></r>",
         {NamespaceId::Wordprocessing, "p"}},
        {"prefix declared on the element itself",
         "<r><w:p xmlns:w=\"" + w + "\"/></r>",
         {NamespaceId::Wordprocessing, "p"}},
        {"inner declaration shadows the outer",
         "<r xmlns:w=\"" + w + "\"><w:p xmlns:w=\"urn:schemas-microsoft-com:vml\"/></r>",
         {NamespaceId::Vml, "p"}},
        {"undeclared prefix", "<r><x:p/></r>", {NamespaceId::Unknown, "p"}},
        {"xml prefix", "<r><xml:p/></r>", {NamespaceId::Unknown, "p"}},
        {"unknown URI", "<r xmlns:w=\"urn:nothing\"><w:p/></r>", {NamespaceId::Unknown, "p"}},
        {"no default namespace", "<r><p/></r>", {NamespaceId::None, "p"}},
        {"default namespace",
         "<r xmlns=\"" + w + "\"><p/></r>",
         {NamespaceId::Wordprocessing, "p"}},
        {"empty default declaration",
         "<r xmlns=\"" + w + "\"><p xmlns=\"\"/></r>",
         {NamespaceId::Unknown, "p"}},
        {"empty prefixed declaration unbinds",
         "<r xmlns:w=\"" + w + "\"><w:p xmlns:w=\"\"/></r>",
         {NamespaceId::None, "p"}},
        {"xmlnsx is not a declaration",
         "<r><p xmlnsx=\"" + w + "\"/></r>",
         {NamespaceId::None, "p"}},
        {"xmlnsx:w is not a declaration",
         "<r><w:p xmlnsx:w=\"" + w + "\"/></r>",
         {NamespaceId::Unknown, "p"}},
        {"default does not bind a prefix",
         "<r xmlns=\"" + w + "\"><v:p/></r>",
         {NamespaceId::Unknown, "p"}},
        {"local name after the first colon",
         "<r xmlns:w=\"" + w + "\"><w:a:b/></r>",
         {NamespaceId::Wordprocessing, "a:b"}},
        {"prefix is case-sensitive",
         "<r xmlns:W=\"" + w + "\"><w:p/></r>",
         {NamespaceId::Unknown, "p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto part = parsed(c.xml);
        EXPECT_EQ(resolveAt(*part, {0}), c.expected);
    }
}

TEST(NamespaceScope, UnprefixedAttributesHaveNoNamespace) {
    auto part = parsed(
        "<w:p xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "val=\"1\" w:val=\"2\" xml:space=\"preserve\" q:val=\"3\"/>");
    pugi::xml_node p = part->document.document_element();
    NamespaceScope scope;
    scope.pushDeclarations(p);
    // The default namespace is bound to Wordprocessing here, yet it applies to element names only,
    // so the plain val stays at None.
    EXPECT_EQ(scope.resolveAttribute(p.attribute("val")), (ResolvedName{NamespaceId::None, "val"}));
    EXPECT_EQ(scope.resolveAttribute(p.attribute("w:val")),
              (ResolvedName{NamespaceId::Wordprocessing, "val"}));
    // The xml prefix has no built-in binding in the scope and ends as Unknown, just like the
    // undeclared q below.
    EXPECT_EQ(scope.resolveAttribute(p.attribute("xml:space")),
              (ResolvedName{NamespaceId::Unknown, "space"}));
    EXPECT_EQ(scope.resolveAttribute(p.attribute("q:val")),
              (ResolvedName{NamespaceId::Unknown, "val"}));

    // The unprefixed val never matches w:val, even under a Wordprocessing default namespace.
    NamespaceScope lookup;
    // lookup starts empty, so w can only be resolved if findAttribute takes in the declarations of
    // p itself.
    pugi::xml_attribute found = findAttribute(lookup, p, NamespaceId::Wordprocessing, "val");
    EXPECT_STREQ(found.value(), "2");
    EXPECT_STREQ(findAttribute(lookup, p, NamespaceId::None, "val").value(), "1");
    // The only attribute with the local name space is xml:space, whose namespace is Unknown, so
    // the local name alone must not be enough.
    EXPECT_FALSE(findAttribute(lookup, p, NamespaceId::Wordprocessing, "space"));
    // What findAttribute pushed for the search has been removed again.
    EXPECT_EQ(lookup.size(), 0u);
}

TEST(NamespaceScope, TruncateRestoresOuterBindings) {
    auto part = parsed(
        "<r xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:p xmlns:w=\"urn:schemas-microsoft-com:vml\"/></r>");
    pugi::xml_node r = part->document.document_element();
    pugi::xml_node inner = r.first_child();
    NamespaceScope scope;
    scope.pushDeclarations(r);
    // The size before the push is the mark to return to; truncating to it drops just the bindings
    // of inner.
    const std::size_t saved = scope.size();
    scope.pushDeclarations(inner);
    EXPECT_EQ(scope.resolveElement(inner).ns, NamespaceId::Vml);
    scope.truncate(saved);
    // The same node now gives another answer: resolveElement goes by the bindings in the scope and
    // does not read the node's own xmlns attributes.
    EXPECT_EQ(scope.resolveElement(inner).ns, NamespaceId::Wordprocessing);
    scope.truncate(0);
    EXPECT_EQ(scope.resolveElement(inner).ns, NamespaceId::Unknown);
}

TEST(NamespaceScope, ManyPrefixesShadowAndRestore) {
    // Enough bindings that a scope may index them instead of scanning.
    std::string root = "<r";
    // The prefixes p0 to p39 are all distinct while the URIs repeat in table order, so the root
    // contributes 40 separate bindings.
    for (std::size_t i = 0; i < 40; ++i) {
        root += " xmlns:p" + std::to_string(i) + "=\"" +
                std::string(namespaceTable[i % namespaceTable.size()].uri) + "\"";
    }
    // The inner element rebinds p5 and empties p39, one shadowing of each kind.
    root += "><p5:a xmlns:p5=\"urn:schemas-microsoft-com:vml\" xmlns:p39=\"\"/></r>";
    auto part = parsed(root);
    pugi::xml_node r = part->document.document_element();
    pugi::xml_node a = r.first_child();
    NamespaceScope scope;
    scope.pushDeclarations(r);
    // size() counts bindings, not elements. This is a fatal check because the truncate() calls
    // below rely on the number.
    ASSERT_EQ(scope.size(), 40u);
    const NamespaceId outer5 = namespaceTable[5].id;
    const NamespaceId outer39 = namespaceTable[39 % namespaceTable.size()].id;
    // The made-up element carries no declarations, so the answer depends on the scope alone. The
    // id is taken out before doc is destroyed at the end of the call.
    auto idOf = [&](std::string_view prefix) {
        // Resolve through a throw-away element name carrying the prefix.
        const std::string name = std::string(prefix) + ":x";
        pugi::xml_document doc;
        return scope.resolveElement(doc.append_child(name.c_str())).ns;
    };
    EXPECT_EQ(idOf("p5"), outer5);
    scope.pushDeclarations(a);
    EXPECT_EQ(scope.resolveElement(a).ns, NamespaceId::Vml);
    // The empty declaration hides the outer p39 instead of letting the search go on to it.
    EXPECT_EQ(idOf("p39"), NamespaceId::None);
    EXPECT_EQ(idOf("p0"), namespaceTable[0].id);
    EXPECT_EQ(idOf("q"), NamespaceId::Unknown);
    EXPECT_EQ(idOf(""), NamespaceId::None);
    // The inner element added two bindings, 42 in total, so this removes exactly those two.
    scope.truncate(40);
    EXPECT_EQ(idOf("p5"), outer5);
    EXPECT_EQ(idOf("p39"), outer39);
    // A cut may also fall between the declarations of one element: p0, p1 and p2 remain, p5 is
    // gone.
    scope.truncate(3);
    EXPECT_EQ(idOf("p2"), namespaceTable[2].id);
    EXPECT_EQ(idOf("p5"), NamespaceId::Unknown);
}

TEST(TreeLookups, FindChildLooksAtDirectChildrenWithTheirOwnDeclarations) {
    auto part = parsed(
        "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "text<w:x><w:tbl id=\"deep\"/></w:x>"
        "<v:tbl xmlns:v=\"urn:schemas-microsoft-com:vml\" id=\"vml\"/>"
        "<s:tbl xmlns:s=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" id=\"strict\"/>"
        "<w:tbl id=\"second\"/></w:body>");
    pugi::xml_node body = part->document.document_element();
    NamespaceScope scope;
    // The deep table is a grandchild and the next one is VML. The strict URI maps to the same id
    // as the transitional one, so that table matches and comes before "second" in document order.
    EXPECT_STREQ(findChild(scope, body, NamespaceId::Wordprocessing, "tbl").attribute("id").value(),
                 "strict");
    EXPECT_STREQ(findChild(scope, body, NamespaceId::Vml, "tbl").attribute("id").value(), "vml");
    // The node passed in is not a candidate itself.
    EXPECT_FALSE(findChild(scope, body, NamespaceId::Wordprocessing, "body"));
    EXPECT_FALSE(findChild(scope, body, NamespaceId::Math, "tbl"));
    EXPECT_EQ(scope.size(), 0u);
}

TEST(TreeLookups, LookupsUseTheCallersScope) {
    auto part = parsed("<m:oMath><m:r/></m:oMath>");
    pugi::xml_node math = part->document.document_element();
    NamespaceScope scope;
    // Nothing in this document declares m, so m:r resolves to Unknown and does not match Math.
    EXPECT_FALSE(findChild(scope, math, NamespaceId::Math, "r"));
    auto outer =
        parsed("<x xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"/>");
    // The binding comes from another document, which shows that the lookups build on what the
    // caller has already pushed.
    scope.pushDeclarations(outer->document.document_element());
    EXPECT_TRUE(findChild(scope, math, NamespaceId::Math, "r"));
    EXPECT_TRUE(hasDescendant(scope, math, NamespaceId::Math, "r"));
    // The caller's own binding survives; the helpers remove only what they added.
    EXPECT_EQ(scope.size(), 1u);
}

TEST(TreeLookups, HasDescendantSearchesBelowOnly) {
    auto part = parsed(
        "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:p><w:r><w:t>a</w:t></w:r><w:r/></w:p>"
        "<w:p><w:r><x:drawing xmlns:x=\"urn:schemas-microsoft-com:vml\"/></w:r></w:p>"
        "<w:p><w:fldSimple/></w:p>"
        "<x:drawing/></w:body>");
    pugi::xml_node body = part->document.document_element();
    NamespaceScope scope;
    EXPECT_TRUE(hasDescendant(scope, body, NamespaceId::Wordprocessing, "t"));
    EXPECT_TRUE(hasDescendant(scope, body, NamespaceId::Vml, "drawing"));
    EXPECT_TRUE(hasDescendant(scope, body, NamespaceId::Wordprocessing, "fldSimple"));
    // The last x:drawing stands outside the paragraph that declares x. It is Unknown only if the
    // search dropped that binding on leaving the subtree.
    EXPECT_TRUE(hasDescendant(scope, body, NamespaceId::Unknown, "drawing"));
    EXPECT_FALSE(hasDescendant(scope, body, NamespaceId::Wordprocessing, "body"));
    EXPECT_FALSE(hasDescendant(scope, body, NamespaceId::Wordprocessing, "drawing"));
    // x is declared only inside the second paragraph; after it the binding is gone again.
    pugi::xml_node first = body.first_child();
    EXPECT_FALSE(hasDescendant(scope, first, NamespaceId::Vml, "drawing"));
    // The second w:r is empty and w:t lies in its previous sibling, so the search must not move
    // sideways from its starting node.
    EXPECT_FALSE(
        hasDescendant(scope, first.child("w:r").next_sibling(), NamespaceId::Wordprocessing, "t"));
    EXPECT_EQ(scope.size(), 0u);
}

TEST(UnwrapElement, MovesChildrenIntoPlaceCarryingDeclarations) {
    auto part = parsed(
        "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:a/>"
        "<w:sdt xmlns:x=\"urn:schemas-microsoft-com:vml\" xmlns=\"urn:default\" other=\"1\">"
        "<x:p/>text<w:r xmlns:x=\"urn:keep\"/><![CDATA[c]]></w:sdt>"
        "<w:z/></w:body>");
    pugi::xml_node body = part->document.document_element();
    pugi::xml_node sdt = body.child("w:sdt");
    // The return value is the first moved child, where a walker goes on. The w:sdt element is gone
    // from the tree after this, so the test continues with next and body.
    pugi::xml_node next = unwrapElement(sdt);
    EXPECT_STREQ(next.name(), "x:p");
    // x:p receives both declarations. w:r already declares x, so its own value wins and only the
    // default is added. Text and CDATA cannot carry attributes and move unchanged, and other is
    // dropped with the element because it is not a declaration.
    EXPECT_EQ(serializeXml(part->document),
              "<?xml version=\"1.0\"?>"
              "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
              "<w:a/>"
              "<x:p xmlns:x=\"urn:schemas-microsoft-com:vml\" xmlns=\"urn:default\"/>"
              "text"
              "<w:r xmlns:x=\"urn:keep\" xmlns=\"urn:default\"/>"
              "<![CDATA[c]]>"
              "<w:z/></w:body>");

    // The moved child still resolves as it did inside the removed element.
    NamespaceScope scope;
    scope.pushDeclarations(body);
    // The x binding now comes from the copy placed on x:p, as body declares only w.
    scope.pushDeclarations(next);
    EXPECT_EQ(scope.resolveElement(next).ns, NamespaceId::Vml);
}

TEST(UnwrapElement, EmptyElementContinuesWithItsNextSibling) {
    auto part = parsed("<r><a/><empty xmlns:x=\"u\"/><b/></r>");
    pugi::xml_node r = part->document.document_element();
    // With no child to return, the walk goes on at b, and the declaration of x disappears with the
    // element.
    EXPECT_STREQ(unwrapElement(r.child("empty")).name(), "b");
    EXPECT_FALSE(unwrapElement(r.child("b")));  // last sibling: nothing follows
    EXPECT_EQ(serializeXml(part->document), "<?xml version=\"1.0\"?><r><a/></r>");
}

TEST(UnwrapElement, UnwrappingTheRootKeepsTheDocumentWhole) {
    auto part = parsed("<?xml version=\"1.0\"?><root><a/><b/></root>");
    pugi::xml_node next = unwrapElement(part->document.document_element());
    EXPECT_STREQ(next.name(), "a");
    // The children take the root's place directly under the document, leaving two top-level
    // elements, and the XML declaration still appears once.
    EXPECT_EQ(serializeXml(part->document), "<?xml version=\"1.0\"?><a/><b/>");
}

}  // namespace
}  // namespace tarnleaf::core
