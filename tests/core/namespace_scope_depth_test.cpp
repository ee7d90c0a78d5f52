// NamespaceScope with stacks deep enough to be indexed: resolution must agree with the plain
// innermost-first rule however the stack grows past and falls back below the indexing point.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "docx_builder.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {
namespace {

constexpr std::string_view kMathNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/math";

struct Random {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    }
};

// Random elements named pN:e, each declaring none, one, or dozens of prefixes, so that sibling
// subtrees push the stack past the indexing point and truncate it back below.
void appendElement(std::string& xml, Random& random, int depth) {
    static constexpr std::uint32_t kDeclarationCounts[] = {0, 0, 1, 3, 30, 70};
    const std::string name = "p" + std::to_string(random.next(90)) + ":e";
    xml += "<" + name;
    const std::uint32_t count = kDeclarationCounts[random.next(6)];
    // Distinct prefixes on one element: a repeated attribute never reaches a walker.
    const std::uint32_t start = random.next(90);
    for (std::uint32_t i = 0; i < count; ++i) {
        xml += " xmlns:p" + std::to_string((start + i * 7) % 90) + "=\"";
        switch (random.next(4)) {
            case 0:
                xml += testing::kWordNamespace;
                break;
            case 1:
                xml += kMathNamespace;
                break;
            case 2:
                xml += "urn:other";
                break;
            default:
                break;  // an empty declaration un-declares the prefix
        }
        xml += "\"";
    }
    xml += ">";
    if (depth < 5) {
        const std::uint32_t children = random.next(4);
        for (std::uint32_t i = 0; i < children; ++i)
            appendElement(xml, random, depth + 1);
    }
    xml += "</" + name + ">";
}

// The rule itself: the nearest declaration of the prefix on the element or its ancestors.
NamespaceId reference(pugi::xml_node element) {
    const std::string_view qualified = element.name();
    const std::string attribute = "xmlns:" + std::string(qualified.substr(0, qualified.find(':')));
    for (pugi::xml_node node = element; node; node = node.parent()) {
        const pugi::xml_attribute declaration = node.attribute(attribute.c_str());
        if (!declaration) continue;
        const std::string_view uri = declaration.value();
        if (uri.empty()) return NamespaceId::None;
        if (uri == testing::kWordNamespace) return NamespaceId::Wordprocessing;
        if (uri == kMathNamespace) return NamespaceId::Math;
        return NamespaceId::Unknown;
    }
    return NamespaceId::Unknown;
}

void walk(NamespaceScope& scope, pugi::xml_node element, std::size_t& checked) {
    const std::size_t mark = scope.size();
    scope.pushDeclarations(element);
    ASSERT_EQ(scope.resolveElement(element).ns, reference(element)) << element.name();
    ++checked;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        walk(scope, child, checked);
    scope.truncate(mark);
    ASSERT_EQ(scope.size(), mark);
}

TEST(NamespaceScopeDepth, DeepStacksResolveLikeTheInnermostFirstRule) {
    for (std::uint32_t seed : {1u, 7u, 42u, 2024u, 99991u}) {
        SCOPED_TRACE(seed);
        Random random{seed};
        std::string xml = "<p0:root xmlns:p0=\"urn:root\">";
        for (int i = 0; i < 6; ++i)
            appendElement(xml, random, 1);
        xml += "</p0:root>";
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml.c_str()));
        NamespaceScope scope;
        std::size_t checked = 0;
        walk(scope, document.document_element(), checked);
        EXPECT_EQ(scope.size(), 0u);
        EXPECT_GT(checked, 20u);
    }
}

// Truncating back into an indexed stack must restore the bindings a deeper one shadowed.
TEST(NamespaceScopeDepth, ShadowedPrefixComesBackAfterTruncate) {
    std::string outer = "<w:a";
    for (int i = 0; i < 60; ++i)
        outer += " xmlns:q" + std::to_string(i) + "=\"urn:q\"";
    outer += " xmlns:w=\"" + std::string(testing::kWordNamespace) + "\"><w:b xmlns:w=\"" +
             std::string(kMathNamespace) + "\"/></w:a>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(outer.c_str()));
    const pugi::xml_node a = document.document_element();
    const pugi::xml_node b = a.first_child();

    NamespaceScope scope;
    scope.pushDeclarations(a);
    EXPECT_EQ(scope.resolveElement(a).ns, NamespaceId::Wordprocessing);
    const std::size_t mark = scope.size();
    scope.pushDeclarations(b);
    EXPECT_EQ(scope.resolveElement(b).ns, NamespaceId::Math);
    scope.truncate(mark);
    EXPECT_EQ(scope.resolveElement(b).ns, NamespaceId::Wordprocessing);
    scope.truncate(0);
    EXPECT_EQ(scope.resolveElement(a).ns, NamespaceId::Unknown);
    scope.pushDeclarations(a);  // indexed again from scratch
    EXPECT_EQ(scope.resolveElement(a).ns, NamespaceId::Wordprocessing);
}

}  // namespace
}  // namespace tarnleaf::core
