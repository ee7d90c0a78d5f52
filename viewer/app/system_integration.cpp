#include "system_integration.h"

namespace tarnleaf::windows_host {

std::string_view EditorKindText(EditorKind kind) {
    switch (kind) {
        case EditorKind::Word:
            return "word";
        case EditorKind::LibreOffice:
            return "libreoffice";
        case EditorKind::Default:
            return "default";
        case EditorKind::Web:
            break;
    }
    return "web";
}

}  // namespace tarnleaf::windows_host
