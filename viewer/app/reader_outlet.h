// The reader page as a component sees it. The application front owns the page; what is posted
// before the page said it is ready goes nowhere.
#pragma once

#include <string_view>

namespace tarnleaf::viewer {

class ReaderOutlet {
public:
    virtual ~ReaderOutlet() = default;
    virtual bool ReaderReady() const = 0;
    virtual void PostToReader(std::string_view json) = 0;
    virtual void SendStatus(std::string_view text, std::string_view tone) = 0;
};

}  // namespace tarnleaf::viewer
