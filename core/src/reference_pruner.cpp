// The pruning walk: accepts tracked changes, removes objects, controls, imported content and
// blocked references, limits relationship references to the allowed ids, and drops whatever the
// removals left empty.
#include "tarnleaf/core/reference_pruner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "tarnleaf/core/detail/blocked_content.h"
#include "tarnleaf/core/detail/name_set.h"
#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/fields.h"
#include "tarnleaf/core/location_attributes.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

using Ids = std::unordered_set<std::string>;
using enum NamespaceId;

// Wordprocessing elements removed with everything inside them.
constexpr auto kRemovedElements = detail::makeNameSet(
    "del", "moveFrom", "delText", "delInstrText", "cellIns", "cellDel", "cellMerge",
    "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd",
    "customXmlDelRangeStart", "customXmlDelRangeEnd", "customXmlInsRangeStart",
    "customXmlInsRangeEnd", "customXmlMoveFromRangeStart", "customXmlMoveFromRangeEnd",
    "customXmlMoveToRangeStart", "customXmlMoveToRangeEnd", "commentRangeStart", "commentRangeEnd",
    "commentReference", "object", "control", "altChunk", "subDoc", "contentPart",
    "attachedTemplate", "mailMerge", "embedRegular", "embedBold", "embedItalic", "embedBoldItalic",
    "rPrChange", "pPrChange", "sectPrChange", "tblPrChange", "trPrChange", "tcPrChange",
    "numberingChange", "tblGridChange", "tblPrExChange");

// The namespace decides together with the name: an element called del in another namespace is not
// removed by this rule.
bool isRemovedElement(const ResolvedName& name) {
    return name.ns == Wordprocessing && kRemovedElements.contains(name.local);
}

// Content that makes an AlternateContent branch unusable; its local names are those of
// detail::kBlockedContentNames, which lets a walk test a name before resolving its prefix.
bool isBlocked(const ResolvedName& name) {
    // decide removes each of these as well, so a branch holding one would lose content if it were
    // kept. Not everything decide removes blocks a branch: svgBlip and webVideoPr do not. A name
    // added here must also be in kBlockedContentNames, or hasBlockedBelow skips it before asking.
    switch (name.ns) {
        case Wordprocessing:
            return name.local == "object" || name.local == "control" || name.local == "altChunk" ||
                   name.local == "subDoc" || name.local == "contentPart";
        case DrawingChart:
        case ChartEx:
            return name.local == "chart";
        case DrawingDiagram:
            return name.local == "relIds";
        case VmlOffice:
            return name.local == "OLEObject";
        case Word2010:
            return name.local == "contentPart";
        default:
            return false;
    }
}

// Recognises property containers such as rPr and trPr, where an ins element is a mere mark and
// wraps no content.
bool endsInPr(std::string_view local) {
    return local.size() >= 2 && local.ends_with("Pr");
}

// One depth-first walk over one document. On the way down decide picks an action for each child
// and pruneAttributes strips references; on the way up verdict drops elements that the removals
// left without use. The scope, the fallback depth and the equation count belong to the current
// position, so each step must restore the scope it extended.
class ReferencePruner {
public:
    // Both arguments are held by reference and must outlive the pruner.
    ReferencePruner(const Ids& allowedIds, const PruneCounting& counting)
        : allowed_(allowedIds), counting_(counting) {}

    Ids run(pugi::xml_document& document) {
        const pugi::xml_node root = document.document_element();
        if (root) {
            ScopeMark mark(scope_);
            scope_.pushDeclarations(root);
            const ResolvedName rootName = scope_.resolveElement(root);
            // pruneChildren notes marks for children only, so the root needs its own call.
            noteFieldMark(rootName.local);
            // The document element itself always stays: removing it would leave no document.
            (void)prune(root, rootName);
        }
        // Written even when there is no root element, in which case the result is 0.
        if (counting_.equationRunsKept != nullptr) *counting_.equationRunsKept = equationRuns_;
        // Moving the set out makes a pruner good for a single run.
        return std::move(used_);
    }

private:
    // The element's declarations are pushed by the caller. Returns whether the caller must remove
    // the element.
    bool prune(pugi::xml_node element, const ResolvedName& name) {
        pruneAttributes(element, name);
        if (name.is(Wordprocessing, "rStyle")) noteEquationStyle(element);
        const bool fallback = name.is(MarkupCompatibility, "Fallback");
        // A depth and not a flag, because fallbacks can be nested. While it is above zero, count
        // adds nothing: a fallback repeats what its choice shows, and counting both would report
        // one feature twice.
        if (fallback) ++fallbackDepth_;
        const bool remove = pruneChildren(element, name);
        if (fallback) --fallbackDepth_;
        return remove;
    }

    bool pruneChildren(pugi::xml_node element, const ResolvedName& name) {
        bool changed = false;
        pugi::xml_node child = element.first_child();
        while (child) {
            // Taken before any action, because the child may be removed and its links with it.
            const pugi::xml_node next = child.next_sibling();
            if (child.type() != pugi::node_element) {
                child = next;
                continue;
            }
            // The scope length without the child's declarations. Every action has to return to it
            // before the next sibling is resolved.
            const std::size_t outer = scope_.size();
            scope_.pushDeclarations(child);
            const ResolvedName childName = scope_.resolveElement(child);
            // Every element the walk keeps passes here, and so does a simple field before it is
            // turned into marks.
            noteFieldMark(childName.local);
            const Action action = decide(name, child, childName, outer);
            switch (action) {
                case Action::Remove:
                    // Nothing below a removed child is visited, so its relationship ids do not
                    // count as used and its equation styles are not counted.
                    scope_.truncate(outer);
                    element.remove_child(child);
                    changed = true;
                    child = next;
                    break;
                case Action::Unwrap:
                    // The lifted content becomes children of element and is resolved in that
                    // scope, so the wrapper's declarations go first. The walk resumes at the node
                    // unwrapElement returns.
                    scope_.truncate(outer);
                    child = unwrapElement(child);
                    changed = true;
                    break;
                case Action::SimpleField:
                    scope_.truncate(outer);
                    child = applySimpleFieldRule(scope_, child);
                    changed = true;
                    break;
                case Action::AlternateContent:
                    // This call cuts the scope back to outer itself and returns the node to go on
                    // with.
                    child =
                        resolveAlternateContent(element, name, child, childName, outer, changed);
                    break;
                case Action::Descend: {
                    const std::uint32_t equationRunsBefore = equationRuns_;
                    const bool remove = prune(child, childName);
                    scope_.truncate(outer);
                    if (remove) {
                        element.remove_child(child);
                        // Takes back what was counted inside the removed element. With 4 runs
                        // counted before, a run whose style raises the count to 5 and which then
                        // loses all its content brings it back to 4.
                        equationRuns_ = equationRunsBefore;
                        changed = true;
                    }
                    child = next;
                    break;
                }
            }
        }
        // Asked after all children are settled, so removals travel upwards: a removed svgBlip
        // leaves its ext empty, the ext goes, and then an extLst without other elements goes too.
        return verdict(element, name, changed);
    }

    // Strips attributes that lead outside and adds at most one feature for the whole element,
    // however many attributes it loses. The flags collect the reasons during the loop and the
    // count follows at the end.
    void pruneAttributes(pugi::xml_node element, const ResolvedName& name) {
        bool lostLocation = false;
        bool lostDroppedImage = false;
        bool namesExternal = false;
        pugi::xml_attribute attribute = element.first_attribute();
        while (attribute) {
            const pugi::xml_attribute next = attribute.next_attribute();
            const ResolvedName attributeName = scope_.resolveAttribute(attribute);
            bool remove = false;
            // A link attribute is removed even when its id is allowed, and marks the element as
            // naming something external whatever its value.
            if (attributeName.is(Relationships, "link")) {
                remove = true;
                namesExternal = true;
            } else if (attributeName.ns == Relationships || attributeName.is(VmlOffice, "relid")) {
                // Only ids of attributes that stay are entered as used; the caller writes no
                // unused relationship unless it is structural.
                if (isAllowed(attribute.value())) {
                    used_.emplace(attribute.value());
                } else {
                    remove = true;
                    lostDroppedImage |= inSet(counting_.droppedImageIds, attribute.value());
                    namesExternal |= inSet(counting_.externalIds, attribute.value());
                }
            } else {
                switch (attributeRole(name, attributeName)) {
                    case AttributeRole::Location:
                        // The attribute goes in any case, but it is counted only if its value
                        // really names a location.
                        remove = true;
                        lostLocation |= namesLocation(attribute.value());
                        break;
                    case AttributeRole::ClickTarget:
                        remove = !isAllowedLinkTarget(attribute.value());
                        break;
                    case AttributeRole::Opaque:
                        remove = true;
                        break;
                    case AttributeRole::Other:
                        break;
                }
            }
            if (remove) element.remove_attribute(attribute);
            attribute = next;
        }
        // A picture that names an external relationship is one remote picture, whatever else it
        // loses; the feature scan has counted it in the parts it walks.
        const bool picture = name.is(Vml, "imagedata") || name.is(DrawingMain, "blip");
        // A blip with both an external link and an embedded picture that was dropped is one remote
        // picture. In a scanned part nothing is added here; in a numbering part exactly one is.
        // Returning early keeps the dropped picture from adding another.
        if (picture && namesExternal) {
            if (!counting_.scanned) count(FeatureCode::RemoteImage);
            return;
        }
        if (!lostLocation && !lostDroppedImage) return;
        // Drawings load pictures; a frame source or a schema location loads other content.
        const bool drawing = name.ns == Vml || name.ns == VmlOffice || name.ns == DrawingMain;
        count(drawing || lostDroppedImage ? FeatureCode::RemoteImage
                                          : FeatureCode::ExternalContent);
    }

    // The element's declarations are pushed. The first w:val decides, as in the field remover.
    void noteEquationStyle(pugi::xml_node element) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (scope_.resolveAttribute(a).is(Wordprocessing, "val")) {
                if (hasEquationStylePrefix(a.value())) ++equationRuns_;
                return;
            }
        }
    }

    void noteFieldMark(std::string_view local) {
        // Looks at the local name alone, so a foreign element called fldChar sets the flag as
        // well; that costs the caller only a needless field pass. The flag is never cleared here.
        if (counting_.fieldMarksKept != nullptr && (local == "fldChar" || local == "fldSimple")) {
            *counting_.fieldMarksKept = true;
        }
    }

    void count(FeatureCode code) {
        // Without counters, or inside a fallback, the feature is still removed but not reported.
        if (counting_.counters != nullptr && fallbackDepth_ == 0) counting_.counters->add(code);
    }

    static bool inSet(const Ids* ids, const char* value) {
        // An absent set behaves like an empty one.
        return ids != nullptr && ids->contains(std::string(value));
    }

    // What decide asks of pruneChildren, which does the actual change to the tree. Remove discards
    // the subtree, Unwrap keeps the content without its wrapper, and Descend keeps the element for
    // now and leaves the last word to verdict.
    enum class Action { Remove, Unwrap, SimpleField, AlternateContent, Descend };

    // The child's declarations are pushed on top of the scope length outer.
    Action decide(const ResolvedName& name, pugi::xml_node child, const ResolvedName& childName,
                  std::size_t outer) {
        switch (childName.ns) {
            case Wordprocessing: {
                const std::string_view local = childName.local;
                // Accepting an insertion depends on the parent. An ins inside rPr only marks
                // something as inserted and is dropped; an ins inside a paragraph holds the
                // inserted runs, which must survive.
                if (local == "ins" || local == "moveTo") {
                    return endsInPr(name.local) ? Action::Remove : Action::Unwrap;
                }
                if (isRemovedElement(childName)) return Action::Remove;
                if (local == "fldSimple") return Action::SimpleField;
                if (local == "hyperlink") {
                    // A refused link gives up its wrapper and keeps its text. If it also has an
                    // anchor, the element stays: pruneAttributes drops the id and the jump within
                    // the document still works. A hyperlink without any id is kept as well.
                    const pugi::xml_attribute id = attribute(child, Relationships, "id");
                    if (id && !isAllowed(id.value()) &&
                        !attribute(child, Wordprocessing, "anchor")) {
                        return Action::Unwrap;
                    }
                    return Action::Descend;
                }
                if (local == "headerReference" || local == "footerReference" ||
                    local == "printerSettings" || local == "recipientData") {
                    // These elements are nothing but a reference, so without an allowed id they
                    // are removed whole; a missing id is treated like a refused one.
                    if (!hasAllowedId(child)) return Action::Remove;
                    return Action::Descend;
                }
                if (local == "frame" && hasOutsideSource(child)) {
                    // A frame is its source document; without it nothing of the frame is left.
                    return Action::Remove;
                }
                // Deleted rows and paragraphs have to be recognised before the walk enters them,
                // because it removes the very del marks that identify them.
                if (local == "tr") return isDeletedRow(child) ? Action::Remove : Action::Descend;
                if (local == "p") {
                    return isDeletedParagraph(child, outer) ? Action::Remove : Action::Descend;
                }
                return Action::Descend;
            }
            case MarkupCompatibility:
                if (childName.local == "AlternateContent") return Action::AlternateContent;
                return Action::Descend;
            case DrawingMain:
                if (childName.local == "hlinkClick" || childName.local == "hlinkHover" ||
                    childName.local == "hlinkMouseOver") {
                    // Unlike a Wordprocessing hyperlink, this element wraps no visible text, so it
                    // can go without its content being lifted.
                    return hasAllowedId(child) ? Action::Descend : Action::Remove;
                }
                return Action::Descend;
            case DrawingChart:
            case ChartEx:
                return childName.local == "chart" ? Action::Remove : Action::Descend;
            case DrawingDiagram:
                return childName.local == "relIds" ? Action::Remove : Action::Descend;
            case Math:
                return isDeletedMath(child, childName) ? Action::Remove : Action::Descend;
            case VmlOffice:
                return childName.local == "OLEObject" ? Action::Remove : Action::Descend;
            case Word2010:
                return childName.local == "contentPart" ? Action::Remove : Action::Descend;
            case Svg:
                // Removed whatever its id says; the blip around it can still show its own embedded
                // picture.
                return childName.local == "svgBlip" ? Action::Remove : Action::Descend;
            case WordprocessingDrawing2012:
                if (childName.local == "webVideoPr") {
                    // An online video: the page it plays in is loaded from the web.
                    count(FeatureCode::ExternalContent);
                    return Action::Remove;
                }
                return Action::Descend;
            default:
                return Action::Descend;
        }
    }

    bool verdict(pugi::xml_node element, const ResolvedName& name, bool changed) {
        // The tests for graphic and pic apply even when nothing was removed, so one that was
        // incomplete from the start goes too.
        if (name.is(DrawingMain, "graphic")) return !hasChild(element, DrawingMain, "graphicData");
        if (name.is(DrawingPicture, "pic")) {
            // Only direct children count. blipFill has its own declarations still unpushed at this
            // point, which is why its blip is looked up with hasChildBelow.
            const pugi::xml_node blipFill = firstChild(element, DrawingPicture, "blipFill");
            return !blipFill || !hasChild(element, DrawingPicture, "spPr") ||
                   !hasChildBelow(blipFill, DrawingMain, "blip");
        }
        // From here on only elements that lost something are judged, so those that were already
        // empty in the source stay.
        if (!changed) return false;
        if (name.is(DrawingMain, "ext") || name.is(DrawingMain, "extLst")) {
            return !element.find_child(
                [](pugi::xml_node n) { return n.type() == pugi::node_element; });
        }
        // A run that lost content and has at most its properties left shows nothing. One that held
        // rPr and an object is removed once the object is gone; one that still has a text element
        // stays.
        if (name.is(Wordprocessing, "r")) {
            for (pugi::xml_node child = element.first_child(); child;
                 child = child.next_sibling()) {
                if (child.type() != pugi::node_element) continue;
                if (!childIs(child, Wordprocessing, "rPr")) return false;
            }
            return true;
        }
        // Other elements stay even when emptied, for example a paragraph whose runs have all gone.
        return false;
    }

    // --- the AlternateContent rule -----------------------------------------------------------

    // The AlternateContent's declarations are pushed; outer is the scope length without them.
    pugi::xml_node resolveAlternateContent(pugi::xml_node element, const ResolvedName& name,
                                           pugi::xml_node alternate,
                                           const ResolvedName& alternateName, std::size_t outer,
                                           bool& changed) {
        // Saved first, since alternate may be removed or unwrapped below.
        const pugi::xml_node next = alternate.next_sibling();
        pugi::xml_node choice;
        pugi::xml_node fallback;
        for (pugi::xml_node branch = alternate.first_child(); branch;
             branch = branch.next_sibling()) {
            if (branch.type() != pugi::node_element) continue;
            // The first Choice and the last Fallback are the candidates. A further Choice is never
            // examined for blocked content, though it is pruned with the rest if the element
            // stays.
            if (!choice && childIs(branch, MarkupCompatibility, "Choice")) choice = branch;
            if (childIs(branch, MarkupCompatibility, "Fallback")) fallback = branch;
        }
        // Each branch is looked through only when its cleanliness decides something.
        const auto clean = [&](pugi::xml_node branch) {
            // An absent branch never qualifies. The list of known branches is asked first because
            // that saves walking the subtree.
            return branch && (isKnownClean(branch) || isCleanBranch(branch));
        };
        // Inside a picture the alternative is always resolved to one branch, fallback first.
        // verdict looks for blipFill among the direct children of pic, so a wrapper left around it
        // would get the whole picture removed.
        const bool inPicture = name.is(DrawingPicture, "pic");

        pugi::xml_node chosen;
        if (inPicture) {
            chosen = clean(fallback) ? fallback : (clean(choice) ? choice : pugi::xml_node());
        } else if (clean(choice)) {
            const std::uint32_t equationRunsBefore = equationRuns_;
            // With a usable first choice the element stays as it is and all its branches are
            // pruned in place. The walk then continues behind it, since its content is already
            // done.
            const bool remove = prune(alternate, alternateName);
            scope_.truncate(outer);
            if (remove) {
                element.remove_child(alternate);
                equationRuns_ = equationRunsBefore;
                changed = true;
            }
            return next;
        } else if (clean(fallback)) {
            chosen = fallback;
        }
        scope_.truncate(outer);
        // Each path from here alters element, so its verdict may drop it: a run that held only
        // this alternative goes if neither branch is usable.
        changed = true;
        if (!chosen) {
            element.remove_child(alternate);
            return next;
        }
        pugi::xml_node node = alternate.first_child();
        while (node) {
            // The successor is read before the node may be removed, and only the chosen branch is
            // left over.
            const pugi::xml_node following = node.next_sibling();
            if (node != chosen) alternate.remove_child(node);
            node = following;
        }
        (void)unwrapElement(chosen);
        // Both wrappers are gone now and the walk resumes at the returned node, because a chosen
        // branch was tested for blocked content only and can still hold tracked changes or refused
        // references. Content lifted from a fallback no longer lies below a Fallback element, so
        // features found in it are counted.
        return unwrapElement(alternate);
    }

    bool isKnownClean(pugi::xml_node branch) const {
        // Requires the addresses to be sorted by std::less. A branch that is not listed is not
        // condemned; it is merely walked by isCleanBranch.
        return counting_.cleanChoices != nullptr &&
               std::binary_search(counting_.cleanChoices->begin(), counting_.cleanChoices->end(),
                                  static_cast<const void*>(branch.internal_object()),
                                  std::less<const void*>());
    }

    // True when nothing below the branch is blocked. The branch's parent scope is in force.
    bool isCleanBranch(pugi::xml_node branch) {
        ScopeMark mark(scope_);
        scope_.pushDeclarations(branch);
        return !hasBlockedBelow(branch);
    }

    bool hasBlockedBelow(pugi::xml_node element) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            // Lasts for one loop pass, so the child's declarations cover the recursion below it
            // and are gone before its sibling is looked at.
            ScopeMark mark(scope_);
            scope_.pushDeclarations(child);
            // The cheap test on the local name comes first and spares most elements the prefix
            // lookup. The namespace still decides: an element called chart in an unrelated
            // namespace passes the first test and fails the second.
            const bool blocked = detail::kBlockedContentNames.contains(localPart(child.name())) &&
                                 isBlocked(scope_.resolveElement(child));
            if (blocked || hasBlockedBelow(child)) return true;
        }
        return false;
    }

    // --- frames ------------------------------------------------------------------------------

    // The frame's declarations are pushed. A source given as a value or through a relationship
    // the part may not keep is outside the package. The value form is counted here; an external
    // relationship was counted when the part's relationships were filtered.
    bool hasOutsideSource(pugi::xml_node frame) {
        const pugi::xml_node source = firstChild(frame, Wordprocessing, "sourceFileName");
        // A frame that names no source is kept.
        if (!source) return false;
        ScopeMark mark(scope_);
        scope_.pushDeclarations(source);
        const pugi::xml_attribute value = attribute(source, Wordprocessing, "val");
        if (value && namesLocation(value.value())) {
            // Counted once only, because returning true has the frame removed before the walk
            // could reach the source's attributes.
            count(FeatureCode::ExternalContent);
            return true;
        }
        const pugi::xml_attribute id = attribute(source, Relationships, "id");
        // An allowed id keeps the frame, and so does a source with neither a location nor an id.
        return id && !isAllowed(id.value());
    }

    // --- deleted content ----------------------------------------------------------------------

    bool isDeletedRow(pugi::xml_node row) {
        for (pugi::xml_node child = row.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            ScopeMark mark(scope_);
            scope_.pushDeclarations(child);
            // Only a del directly inside the row's own trPr marks the row; deleted text within its
            // cells does not.
            if (scope_.resolveElement(child).is(Wordprocessing, "trPr") &&
                hasChild(child, Wordprocessing, "del")) {
                return true;
            }
        }
        return false;
    }

    // The paragraph's declarations are pushed on top of the scope length outer.
    bool isDeletedParagraph(pugi::xml_node paragraph, std::size_t outer) {
        {
            // The inner block ends the scope mark, so the declarations of pPr and rPr are gone
            // before the paragraph's content is examined.
            const pugi::xml_node properties = firstChild(paragraph, Wordprocessing, "pPr");
            if (!properties) return false;
            ScopeMark mark(scope_);
            scope_.pushDeclarations(properties);
            // A paragraph carrying section properties stays even if deleted, since removing it
            // would lose the section's settings.
            if (hasChild(properties, Wordprocessing, "sectPr")) return false;
            const pugi::xml_node markProperties = firstChild(properties, Wordprocessing, "rPr");
            if (!markProperties) return false;
            scope_.pushDeclarations(markProperties);
            // The deleted paragraph mark is a del inside the rPr of pPr. Without it only the
            // content was deleted, and the paragraph itself remains.
            if (!hasChild(markProperties, Wordprocessing, "del")) return false;
        }
        if (!holdsOnlyDeletedContent(paragraph)) return false;

        // A deleted mark on the last paragraph of its container has nothing to merge into.
        pugi::xml_node sibling = paragraph.next_sibling();
        while (sibling && sibling.type() != pugi::node_element)
            sibling = sibling.next_sibling();
        if (!sibling) return false;
        // The sibling resolves in the parent's scope; the paragraph's bindings are put back
        // afterwards for the caller.
        scope_.truncate(outer);
        scope_.pushDeclarations(sibling);
        const ResolvedName next = scope_.resolveElement(sibling);
        scope_.truncate(outer);
        scope_.pushDeclarations(paragraph);
        // The next element must be a block that can stand in the removed paragraph's place. A
        // deleted paragraph followed only by the body's sectPr is therefore kept.
        return next.is(Wordprocessing, "p") || next.is(Wordprocessing, "tbl") ||
               next.is(Wordprocessing, "sdt");
    }

    // The element's declarations are pushed.
    bool holdsOnlyDeletedContent(pugi::xml_node element) {
        // True if no child would leave content behind once changes are accepted, which includes an
        // element without children. Properties, deletions and leftover marks are passed over.
        // Anything unknown answers false, so doubt keeps the paragraph: a bookmarkStart or an
        // element of another namespace is enough.
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            ScopeMark mark(scope_);
            scope_.pushDeclarations(child);
            const ResolvedName name = scope_.resolveElement(child);
            if (name.ns != Wordprocessing) return false;
            const std::string_view local = name.local;
            if (local == "pPr" || local == "rPr" || local == "del" || local == "moveFrom" ||
                local == "proofErr" || local == "bookmarkEnd" || local == "lastRenderedPageBreak" ||
                isRemovedElement(name)) {
                continue;
            }
            // Runs and insertions count as deleted only if their own content is. An ins holding
            // nothing but a del passes, while a run with a text element does not.
            if (local == "r" || local == "ins" || local == "moveTo") {
                if (holdsOnlyDeletedContent(child)) continue;
            }
            return false;
        }
        return true;
    }

    // The math element's declarations are pushed.
    bool isDeletedMath(pugi::xml_node element, const ResolvedName& name) {
        pugi::xml_node properties;
        // A math run carries its deletion in a direct Wordprocessing rPr. Other math elements keep
        // it deeper, in the ctrlPr of a property element named after them.
        if (name.local == "r") {
            properties = firstChild(element, Wordprocessing, "rPr");
        } else {
            pugi::xml_node own;
            for (pugi::xml_node child = element.first_child(); child && !own;
                 child = child.next_sibling()) {
                if (child.type() != pugi::node_element) continue;
                const std::string_view local = localPart(child.name());
                // The name must be the element's own plus "Pr" and nothing else: for nary, with 4
                // letters, only a name of 6 letters, naryPr, fits. Comparing text first avoids
                // resolving prefixes for the other children.
                if (local.size() != name.local.size() + 2 || !local.starts_with(name.local) ||
                    !local.ends_with("Pr")) {
                    continue;
                }
                ScopeMark mark(scope_);
                scope_.pushDeclarations(child);
                if (scope_.resolveElement(child).ns == Math) own = child;
            }
            if (!own) return false;
            // One mark covers both pushes, for the property element and then its ctrlPr. The
            // lookup for del has to finish while they are in force.
            ScopeMark mark(scope_);
            scope_.pushDeclarations(own);
            properties = firstChild(own, Math, "ctrlPr");
            if (!properties) return false;
            scope_.pushDeclarations(properties);
            return hasChild(properties, Wordprocessing, "del") ||
                   hasChild(properties, Wordprocessing, "moveFrom");
        }
        if (!properties) return false;
        ScopeMark mark(scope_);
        scope_.pushDeclarations(properties);
        return hasChild(properties, Wordprocessing, "del") ||
               hasChild(properties, Wordprocessing, "moveFrom");
    }

    // --- lookups; the element's own declarations are already pushed --------------------------

    bool childIs(pugi::xml_node child, NamespaceId ns, std::string_view local) {
        // The child may declare the prefix it uses, so its own declarations are needed to resolve
        // its name. They are dropped again on return, and callers that look inside the child must
        // push them anew.
        ScopeMark mark(scope_);
        scope_.pushDeclarations(child);
        return scope_.resolveElement(child).is(ns, local);
    }

    pugi::xml_node firstChild(pugi::xml_node element, NamespaceId ns, std::string_view local) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            // The local name is compared first, so most children are passed over without touching
            // the scope.
            if (child.type() == pugi::node_element && localPart(child.name()) == local &&
                childIs(child, ns, local)) {
                return child;
            }
        }
        return {};
    }

    bool hasChild(pugi::xml_node element, NamespaceId ns, std::string_view local) {
        return static_cast<bool>(firstChild(element, ns, local));
    }

    // As hasChild for an element whose declarations are not pushed yet.
    bool hasChildBelow(pugi::xml_node element, NamespaceId ns, std::string_view local) {
        ScopeMark mark(scope_);
        scope_.pushDeclarations(element);
        return hasChild(element, ns, local);
    }

    pugi::xml_attribute attribute(pugi::xml_node element, NamespaceId ns, std::string_view local) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (scope_.resolveAttribute(a).is(ns, local)) return a;
        }
        return {};
    }

    bool hasAllowedId(pugi::xml_node element) {
        // A missing id and a refused one give the same answer, so callers that must tell them
        // apart, as for hyperlinks, look the attribute up themselves.
        const pugi::xml_attribute id = attribute(element, Relationships, "id");
        return id && isAllowed(id.value());
    }

    bool isAllowed(const char* id) const { return allowed_.contains(std::string(id)); }

    const Ids& allowed_;
    const PruneCounting& counting_;
    // Filled when an attribute with an allowed id is kept, and handed to the caller by run.
    Ids used_;
    // The declarations in force at the current element. Names are resolved against it, so a push
    // that is not undone would change how later siblings are read.
    NamespaceScope scope_;
    std::uint32_t fallbackDepth_ = 0;
    std::uint32_t equationRuns_ = 0;  // in the elements kept so far
};

}  // namespace

std::unordered_set<std::string> pruneReferences(pugi::xml_document& document,
                                                const std::unordered_set<std::string>& allowedIds) {
    // The temporary lives until the call has returned, so the pruner's reference to it stays
    // valid.
    return pruneReferences(document, allowedIds, PruneCounting{});
}

std::unordered_set<std::string> pruneReferences(pugi::xml_document& document,
                                                const std::unordered_set<std::string>& allowedIds,
                                                const PruneCounting& counting) {
    // A new pruner for each document, since its counts and used ids must start empty.
    ReferencePruner pruner(allowedIds, counting);
    return pruner.run(document);
}

}  // namespace tarnleaf::core
