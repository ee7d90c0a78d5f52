// The state of one open that the package side and the XML side share while a Word package is
// turned into its sanitised form. Created per open, destroyed before the open returns.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/xml.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {

// One part of the output package. name carries no leading "/" and keeps the source's case.
struct OutputPart {
    std::string name;
    std::string contentType;  // may be empty
    std::string data;
    // A part written while its tree was taken apart keeps its bytes here, in order, and data
    // stays empty; the archive joins them.
    XmlTextPieces pieces = {};
    // A part copied unchanged names its entry here and leaves data empty: its bytes are inflated
    // straight into the archive when it is written, never held on their own.
    const ZipEntry* source = nullptr;
};

struct MainOutput {
    OutputPart part;
    OutputPart relationships;  // empty name when the main part keeps no relationship
};

// An image part read to see what it really holds. Its bytes wait here to be copied, so the part is
// read once.
struct CheckedImage {
    bool picture = false;  // starts like one of the allowed picture formats
    std::string bytes;     // emptied once copied
};

struct SanitizeContext {
    SanitizeContext(ZipPackage& package_, const ContentTypeMap& contentTypes_,
                    const OpenLimits& limits_, OpenResult& result_, OpenError& error_)
        : package(package_),
          contentTypes(contentTypes_),
          limits(limits_),
          result(result_),
          error(error_) {}

    SanitizeContext(const SanitizeContext&) = delete;
    SanitizeContext& operator=(const SanitizeContext&) = delete;

    ZipPackage& package;
    const ContentTypeMap& contentTypes;
    const OpenLimits& limits;
    OpenResult& result;
    OpenError& error;

    std::string mainPartName;
    Relationship mainRelationship;
    std::string corePartName;
    Relationship coreRelationship;

    FeatureCounters counters;
    bool remoteTemplate = false;

    std::unordered_set<std::string> visitedParts;   // lower-cased names already dispatched
    std::unordered_set<std::string> writtenParts;   // lower-cased names output as sanitised XML
    std::vector<std::string> referencedImageParts;  // images of kept relationships, in order met
    std::unordered_map<std::string, CheckedImage> checkedImages;  // by lower-cased name

    MainOutput mainOutput;
    OutputPart coreOutput;                  // empty name: absent
    std::vector<OutputPart> outputParts;    // each sanitised part, then its relationships part
    std::unique_ptr<XmlPart> stylesPart;    // the first sanitised styles part, kept for the outline
    std::vector<OutputPart> copiedOutputs;  // parts copied unchanged (referenced images)
};

}  // namespace tarnleaf::core
