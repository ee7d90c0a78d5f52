// The core's entry points: open a file or a byte buffer and get one OpenResult back.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::core {

// Reads the file under maxFileBytes and opens its bytes. Never throws.
OpenResult openDocumentFile(const std::filesystem::path& path, const OpenLimits& limits);

// Classifies the bytes by content and sanitises a Word package. Never throws.
OpenResult openDocumentBytes(std::string bytes, const OpenLimits& limits);

// The extensions both programs offer to open, lower case, in the order they are offered.
inline constexpr std::array<std::string_view, 7> kSupportedDocumentExtensions = {
    ".docx", ".dotx", ".docm", ".dotm", ".doc", ".rtf", ".odt"};

// The one list of extensions both programs offer to open.
bool isSupportedDocumentPath(const std::filesystem::path& path);
bool isSupportedDocumentPath(std::string_view path);

// Kind of an OLE compound file: legacy-doc, encrypted-ooxml or not-a-document.
DocumentKind classifyCompoundFile(std::string_view bytes);

}  // namespace tarnleaf::core
