// The counting walk. It sees the part as the author saved it (nothing is removed yet) and changes
// nothing: it counts what the report lists, tracks field instructions and collects equations.
#include "tarnleaf/core/feature_scan.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tarnleaf/core/detail/name_set.h"
#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/fields.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

using Ids = std::unordered_set<std::string>;
using enum NamespaceId;

// Slot numbers of the two counters that are read back and lowered during the walk; the other codes
// are only ever added to.
constexpr std::size_t kTextBox = static_cast<std::size_t>(FeatureCode::TextBox);
constexpr std::size_t kShape = static_cast<std::size_t>(FeatureCode::Shape);

// Each matching element counts once by itself, so a w:ins that holds a run with an rPrChange adds
// two.
constexpr auto kTrackedChanges = detail::makeNameSet(
    "ins", "del", "moveFrom", "moveTo", "rPrChange", "pPrChange", "sectPrChange", "tblPrChange",
    "trPrChange", "tcPrChange", "numberingChange", "tblGridChange", "tblPrExChange", "cellIns",
    "cellDel", "cellMerge");

bool isTrackedChange(std::string_view local) {
    return kTrackedChanges.contains(local);
}

// The VML elements that keep a run's picture in the display context.
bool isVmlChainElement(const ResolvedName& name) {
    // roundrect, polyline, arc, curve and group are absent here, so any of them between w:pict and
    // a text box ends the context.
    return name.ns == Vml &&
           (name.local == "shape" || name.local == "rect" || name.local == "oval" ||
            name.local == "line" || name.local == "textbox");
}

constexpr auto kCountedVmlShapes =
    detail::makeNameSet("shape", "rect", "roundrect", "oval", "line", "polyline", "arc", "curve");

// Looks at the local name only; the caller has already established the VML namespace.
bool isCountedVmlShape(std::string_view local) {
    return kCountedVmlShapes.contains(local);
}

// Lowers one counter. Counters only grow through add, so the set is rebuilt around the change.
void lowerCounter(FeatureCounters& counters, std::size_t slot, std::uint32_t amount) {
    // The amount must not exceed the slot's value, since the subtraction is unsigned; callers cap
    // it by the growth they measured. With 5 in the slot and an amount of 2, the rebuilt set holds
    // 3 there and the old value in each other slot.
    FeatureCounters lowered;
    for (std::size_t i = 0; i < FeatureCounters::kSlots; ++i) {
        lowered.add(i, counters[i] - (i == slot ? amount : 0u));
    }
    // Assigned through the reference, so the scanner and its field tracker go on sharing the same
    // counters object.
    counters = lowered;
}

// One recursive descent: visit resolves a name, hands the element to the counting or the fallback
// handler, and that handler returns to visit through visitChildren. What an element means often
// depends on where it stands, so the state set by its ancestors is kept in the depth counters, the
// VML flag and the ancestry list, each restored when the element is left.
class FeatureScanner {
public:
    // Both references are kept, so the id set and the counters must outlive the scanner.
    FeatureScanner(const Ids& externalIds, FeatureCounters& counters)
        : externalIds_(externalIds), counters_(counters), fields_(counters) {}

    void run(pugi::xml_document& document, FeatureScanResult& result) {
        // Set before the walk starts, because equationStep and noteRunStyle write through this
        // pointer.
        result_ = &result;
        if (const pugi::xml_node root = document.document_element()) visit(root);
        // Fields still open at the end of the part have not been classified by an end mark; this
        // counts them, and it runs even when there is no document element.
        fields_.finish();
    }

private:
    void visit(pugi::xml_node element) {
        ScopeMark mark(scope_);
        // The element's own declarations must be in scope before its name is resolved, since a
        // prefix may be declared on the very element that uses it.
        scope_.pushDeclarations(element);
        const ResolvedName name = scope_.resolveElement(element);
        // From here to the pop, the last entry is the element itself and the one before it is its
        // parent, which is why the parent checks read size() - 2.
        ancestry_.push_back(name);
        if (fallbackDepth_ > 0) {
            visitInFallback(element, name);
        } else {
            visitCounted(element, name);
        }
        ancestry_.pop_back();
    }

    // Inside mc:Fallback nothing is counted and no field is tracked.
    void visitInFallback(pugi::xml_node element, const ResolvedName& name) {
        if (name.is(Wordprocessing, "rStyle")) {
            noteRunStyle(element);
        } else if (isEquation(name)) {
            // The equation's children are not visited here, so an oMath inside an oMathPara is not
            // collected a second time. The depth test covers a fallback that itself lies within an
            // equation.
            if (mathDepth_ == 0) equationStep(element, false);
        } else {
            visitChildren(element);
        }
    }

    void visitCounted(pugi::xml_node element, const ResolvedName& name) {
        // Taken before the element or its children count anything, so that an AlternateContent can
        // tell afterwards how much its own content added.
        const std::uint32_t textBoxesBefore = counters_[kTextBox];
        const std::uint32_t shapesBefore = counters_[kShape];
        const bool outerVmlContext = vmlContext_;
        if (name.is(Wordprocessing, "pict")) {
            // Only a w:pict directly under a w:r opens the context. The chain elements below it
            // inherit the flag and anything else clears it for its subtree; the saved value comes
            // back at the end of the method.
            vmlContext_ =
                ancestry_.size() >= 2 && ancestry_[ancestry_.size() - 2].is(Wordprocessing, "r");
        } else if (!isVmlChainElement(name)) {
            vmlContext_ = false;
        }

        // Points at the depth counter to raise around the children. The element itself is judged
        // before the raise, so an outermost equation still sees a math depth of 0.
        std::uint32_t* raisedDepth = nullptr;
        bool visitInside = true;
        switch (name.ns) {
            case Wordprocessing:
                raisedDepth = actOnWordprocessing(element, name.local);
                break;
            case MarkupCompatibility:
                if (name.local == "Fallback") raisedDepth = &fallbackDepth_;
                break;
            case WordprocessingShape:
                // A wsp with a txbx child adds nothing itself, because the txbx is counted when
                // the walk reaches it. Each wsp thus shows up as a text box or as a shape, not
                // both.
                if (name.local == "txbx") {
                    counters_.add(FeatureCode::TextBox);
                } else if (name.local == "wsp" &&
                           !findChild(scope_, element, WordprocessingShape, "txbx")) {
                    counters_.add(FeatureCode::Shape);
                }
                break;
            case DrawingMain:
                if (name.local == "blip" && refersToExternal(element, false)) {
                    counters_.add(FeatureCode::RemoteImage);
                }
                break;
            case DrawingChart:
            case ChartEx:
                if (name.local == "chart") counters_.add(FeatureCode::Chart);
                break;
            case DrawingDiagram:
                if (name.local == "relIds") counters_.add(FeatureCode::SmartArt);
                break;
            case Math:
                if (isEquation(name)) {
                    // Only the outermost equation is handled: for an oMathPara with two oMath
                    // children this runs once. The children are still visited, so tracked changes
                    // inside the equation are counted.
                    if (mathDepth_ == 0) equationStep(element, true);
                    raisedDepth = &mathDepth_;
                }
                break;
            case Vml:
                actOnVml(element, name.local);
                break;
            case VmlOffice:
                // Inside w:object the enclosing element has already dealt with the count, so only
                // an OLEObject outside one is counted here.
                if (name.local == "OLEObject" && objectDepth_ == 0) {
                    counters_.add(FeatureCode::OleObject);
                }
                break;
            case LockedCanvas:
                if (name.local == "lockedCanvas") {
                    // A locked canvas is one picture to the reader, whatever it holds.
                    counters_.add(FeatureCode::Shape);
                    // Skipping the children also keeps fields, equations and run styles inside the
                    // canvas from being noted.
                    visitInside = false;
                }
                break;
            default:
                break;
        }

        if (visitInside) {
            if (raisedDepth) ++*raisedDepth;
            visitChildren(element);
            if (raisedDepth) --*raisedDepth;
            if (name.is(MarkupCompatibility, "AlternateContent")) {
                // Has to wait until the children are visited, as it compares the counters with the
                // values on entry.
                adjustForVmlFallback(element, textBoxesBefore, shapesBefore);
            }
        }
        vmlContext_ = outerVmlContext;
    }

    // Returns the depth the element raises for its children, if any.
    std::uint32_t* actOnWordprocessing(pugi::xml_node element, std::string_view local) {
        if (local == "rStyle") {
            noteRunStyle(element);
        } else if (isTrackedChange(local)) {
            counters_.add(FeatureCode::TrackedChanges);
        } else if (local == "object") {
            // An object that holds a w:control is left to that element, which is counted as
            // ActiveX when reached. The depth is raised in both cases, so the VML shape that
            // pictures the object is not counted as a shape.
            if (!hasDescendant(scope_, element, Wordprocessing, "control")) {
                counters_.add(FeatureCode::OleObject);
            }
            return &objectDepth_;
        } else if (local == "control") {
            counters_.add(FeatureCode::ActiveX);
        } else if (local == "altChunk") {
            counters_.add(FeatureCode::AltChunk);
        } else if (local == "commentReference") {
            counters_.add(FeatureCounters::kCommentReferences);
        } else if (local == "fldChar") {
            const pugi::xml_attribute type = ownAttribute(element, Wordprocessing, "fldCharType");
            // A missing type becomes an empty view, which the tracker matches with no mark and
            // ignores.
            fields_.onFieldChar(type ? std::string_view(type.value()) : std::string_view());
        } else if (local == "instrText") {
            fields_.onInstructionText(firstText(element));
        } else if (local == "fldSimple") {
            const pugi::xml_attribute instr = ownAttribute(element, Wordprocessing, "instr");
            fields_.onSimpleField(instr ? std::string_view(instr.value()) : std::string_view());
        }
        return nullptr;
    }

    void actOnVml(pugi::xml_node element, std::string_view local) {
        if (local == "textbox") {
            // For w:r, w:pict, v:shape, v:textbox the flag is still set and nothing is counted.
            // With a v:group in between it has been cleared, and the text box counts.
            if (!vmlContext_) counters_.add(FeatureCode::TextBox);
        } else if (local == "imagedata") {
            if (refersToExternal(element, true)) counters_.add(FeatureCode::RemoteImage);
        } else if (isCountedVmlShape(local) && objectDepth_ == 0) {
            // Within the context rect, oval and line go uncounted, but a plain v:shape still
            // counts unless it has an imagedata or textbox child.
            const bool simpleInRun =
                vmlContext_ && (local == "rect" || local == "oval" || local == "line");
            if (!simpleInRun && !findChild(scope_, element, Vml, "imagedata") &&
                !findChild(scope_, element, Vml, "textbox")) {
                counters_.add(FeatureCode::Shape);
            }
        }
    }

    // A DrawingML text box or simple shape whose fallback is the same thing drawn in VML is shown
    // through that fallback, so it is not reported.
    void adjustForVmlFallback(pugi::xml_node alternate, std::uint32_t textBoxesBefore,
                              std::uint32_t shapesBefore) {
        // The AlternateContent is the last ancestry entry, so this asks whether its parent is a
        // run. Elsewhere the counts stay as they are.
        if (ancestry_.size() < 2 || !ancestry_[ancestry_.size() - 2].is(Wordprocessing, "r")) {
            return;
        }
        const pugi::xml_node fallback =
            findChild(scope_, alternate, MarkupCompatibility, "Fallback");
        if (!fallback) return;
        ScopeMark mark(scope_);
        // The alternate's declarations are still in scope from its visit. Those of the fallback
        // and then of the picture are added in document order, so that the inner ones are seen
        // last.
        scope_.pushDeclarations(fallback);
        pugi::xml_node picture = fallback.first_child();
        while (picture && picture.type() != pugi::node_element)
            picture = picture.next_sibling();
        if (!picture) return;
        scope_.pushDeclarations(picture);
        if (!scope_.resolveElement(picture).is(Wordprocessing, "pict")) return;

        std::uint32_t textBoxes = 0;
        std::uint32_t shapes = 0;
        countVmlEquivalents(picture, textBoxes, shapes);
        const std::uint32_t textBoxesNow = counters_[kTextBox];
        const std::uint32_t shapesNow = counters_[kShape];
        // Only what this alternate added may be taken back. If the text box counter went from 3 to
        // 4 and the fallback holds two VML text boxes, the growth is 1, min(2, 1) is 1, and the
        // counter returns to 3.
        const std::uint32_t textBoxGrowth =
            textBoxesNow > textBoxesBefore ? textBoxesNow - textBoxesBefore : 0;
        const std::uint32_t shapeGrowth = shapesNow > shapesBefore ? shapesNow - shapesBefore : 0;
        if (const std::uint32_t lower = std::min(textBoxes, textBoxGrowth); lower > 0) {
            lowerCounter(counters_, kTextBox, lower);
        }
        if (const std::uint32_t lower = std::min(shapes, shapeGrowth); lower > 0) {
            lowerCounter(counters_, kShape, lower);
        }
    }

    // The element's declarations are pushed.
    void countVmlEquivalents(pugi::xml_node element, std::uint32_t& textBoxes,
                             std::uint32_t& shapes) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            ScopeMark mark(scope_);
            scope_.pushDeclarations(child);
            const ResolvedName name = scope_.resolveElement(child);
            // Elements outside the chain are skipped with their whole subtree, which matches how
            // visitCounted clears the context below them.
            if (!isVmlChainElement(name)) continue;
            if (name.local == "textbox") {
                // A v:shape is not taken as the equivalent of a simple shape, just as actOnVml
                // does not treat it as one in a run.
                ++textBoxes;
            } else if (name.local != "shape" && !findChild(scope_, child, Vml, "imagedata") &&
                       !findChild(scope_, child, Vml, "textbox")) {
                ++shapes;
            }
            countVmlEquivalents(child, textBoxes, shapes);
        }
    }

    void equationStep(pugi::xml_node equation, bool counted) {
        // The ancestry ends with the equation itself at this point.
        const EquationPlacement placement = equationPlacement(ancestry_);
        // An equation in deleted content is neither counted nor put in a list.
        if (placement == EquationPlacement::Deleted) return;
        bool blockedNameBelow = true;
        // The support check runs only for an equation placed in a paragraph; any other remaining
        // placement goes straight to replacement.
        if (placement == EquationPlacement::InParagraph &&
            isSupportedEquation(scope_, equation, &blockedNameBelow)) {
            result_->toWrap.push_back(equation);
            // Parallel to toWrap: entry i of both lists belongs to the same equation, so the two
            // must grow together.
            result_->blockedNameIn.push_back(blockedNameBelow);
            return;
        }
        // An equation in a fallback is still listed for replacement, but leaves the counter alone.
        if (counted) counters_.add(FeatureCode::Equation);
        result_->toReplace.push_back(equation);
    }

    void noteRunStyle(pugi::xml_node element) {
        const pugi::xml_attribute value = ownAttribute(element, Wordprocessing, "val");
        // Once set, the flag stays set for the rest of the walk.
        if (value && hasEquationStylePrefix(value.value())) result_->alreadyWrapped = true;
    }

    // a:blip (r:embed) or v:imagedata (r:id, o:relid) naming an external relationship, or any
    // r:link.
    bool refersToExternal(pugi::xml_node element, bool vml) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            const ResolvedName name = scope_.resolveAttribute(a);
            // A link counts whatever its value is; the other references count only when their id
            // is in the external set.
            if (name.is(Relationships, "link")) return true;
            const bool reference =
                vml ? (name.is(Relationships, "id") || name.is(VmlOffice, "relid"))
                    : name.is(Relationships, "embed");
            if (reference && externalIds_.contains(std::string(a.value()))) return true;
        }
        return false;
    }

    // The element's declarations are pushed.
    pugi::xml_attribute ownAttribute(pugi::xml_node element, NamespaceId ns,
                                     std::string_view local) const {
        // Compares resolved names, so the attribute is found under whatever prefix the author
        // bound to the namespace. Without a match the result is an empty attribute, which callers
        // test before use.
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (scope_.resolveAttribute(a).is(ns, local)) return a;
        }
        return {};
    }

    static std::string_view firstText(pugi::xml_node element) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                return child.value();
            }
        }
        return {};
    }

    static bool isEquation(const ResolvedName& name) {
        return name.ns == Math && (name.local == "oMath" || name.local == "oMathPara");
    }

    void visitChildren(pugi::xml_node element) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) visit(child);
        }
    }

    const Ids& externalIds_;
    FeatureCounters& counters_;
    ComplexFieldTracker fields_;
    FeatureScanResult* result_ = nullptr;
    NamespaceScope scope_;
    std::vector<ResolvedName> ancestry_;
    std::uint32_t mathDepth_ = 0;
    std::uint32_t objectDepth_ = 0;
    // Stays at 0 or 1, since a Fallback nested in another goes through visitInFallback, which
    // raises nothing.
    std::uint32_t fallbackDepth_ = 0;
    bool vmlContext_ = false;
};

}  // namespace

FeatureScanResult scanFeatures(pugi::xml_document& document,
                               const std::unordered_set<std::string>& externalIds,
                               FeatureCounters& counters) {
    FeatureScanResult result;
    // Copied before the walk adds anything, so the result holds the counters as they stood on
    // entry.
    result.countersBefore = counters;
    // Only the address is stored, so the caller's set must live as long as this pointer is used.
    // The collected nodes likewise are handles into the document and need it alive.
    result.externalIds = &externalIds;
    FeatureScanner scanner(externalIds, counters);
    scanner.run(document, result);
    return result;
}

}  // namespace tarnleaf::core
