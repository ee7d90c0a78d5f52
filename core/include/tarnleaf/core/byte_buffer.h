// An owned run of bytes that is not cleared when it is sized. Part and file buffers are always
// filled completely right after they are sized (by the inflater, a copy or a file read), so
// clearing them first would only touch every byte, and fault in every page, one time more.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tarnleaf/core/detail/huge_pages.h"

namespace tarnleaf::core {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::string_view bytes) { assign(bytes); }
    ByteBuffer& operator=(std::string_view bytes) {
        assign(bytes);
        return *this;
    }
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    // Exactly size bytes whose values are unspecified until written; the old content is gone.
    // Throws std::bad_alloc like any allocation of the core.
    void resizeUninitialized(std::size_t size) {
        bytes_.reset();
        size_ = 0;
        if (size != 0) bytes_.reset(new char[size]);  // no value-initialisation, on purpose
        size_ = size;
        detail::adviseHugePages(bytes_.get(), size);
    }
    void assign(std::string_view bytes) {
        resizeUninitialized(bytes.size());
        if (!bytes.empty()) bytes.copy(bytes_.get(), bytes.size());
    }
    void clear() {
        bytes_.reset();
        size_ = 0;
    }

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {bytes_.get(), size_}; }
    operator std::string_view() const { return view(); }  // NOLINT: read like a string

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace tarnleaf::core
