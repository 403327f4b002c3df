#pragma once
// A shared pixel buffer that an overlay window can show as its contents
// (premultiplied ARGB, blue-green-red-alpha in memory). Rows may be padded, so
// writers go by bytes_per_row, and must hold the lock while they write.

#include <cstddef>
#include <cstdint>

namespace tovrin {

class CpuSurface {
public:
    virtual ~CpuSurface() = default;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual size_t bytes_per_row() const = 0;
    // Locks the pixels for the caller and gives their address.
    virtual uint8_t* lock() = 0;
    virtual void unlock() = 0;
};

}
