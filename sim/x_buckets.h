#pragma once
// An index of horizontal ranges by x, so that a particle looks only at the
// surfaces and window tops above or below its own x instead of all of them.
// Each bucket lists its ranges in their original order.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

class XBuckets {
public:
    // Indexes `count` ranges [from(i), to(i)) over the span [low, high).
    template<typename From, typename To>
    void build(int64_t low, int64_t high, size_t count, From from, To to)
    {
        low_ = low;
        size_t buckets = 0;
        if (high > low) {
            width_ = std::max<int64_t>(MIN_BUCKET_WIDTH, (high - low + MAX_BUCKETS - 1) / MAX_BUCKETS);
            buckets = static_cast<size_t>((high - low + width_ - 1) / width_);
        }
        offsets_.assign(buckets + 1, 0);
        items_.clear();
        bucket_count_ = buckets;
        if (buckets == 0)
            return;
        auto bucket_range = [&](size_t i, size_t& first, size_t& last) {
            int64_t a = std::max<int64_t>(from(i), low);
            int64_t b = std::min<int64_t>(to(i), low + width_ * static_cast<int64_t>(buckets));
            if (b <= a)
                return false;
            first = static_cast<size_t>((a - low) / width_);
            last = static_cast<size_t>((b - 1 - low) / width_);
            return true;
        };
        for (size_t i = 0; i < count; ++i) {
            size_t first, last;
            if (bucket_range(i, first, last)) {
                for (size_t k = first; k <= last; ++k)
                    ++offsets_[k + 1];
            }
        }
        for (size_t k = 0; k < buckets; ++k)
            offsets_[k + 1] += offsets_[k];
        items_.resize(offsets_[buckets]);
        fill_.assign(offsets_.begin(), offsets_.end() - 1);
        for (size_t i = 0; i < count; ++i) {
            size_t first, last;
            if (bucket_range(i, first, last)) {
                for (size_t k = first; k <= last; ++k)
                    items_[fill_[k]++] = static_cast<uint32_t>(i);
            }
        }
    }

    // Whether x lies within the indexed span; outside it a caller must look at every range.
    bool covers(int64_t x) const
    {
        return bucket_count_ > 0 && x >= low_ && x < low_ + width_ * static_cast<int64_t>(bucket_count_);
    }

    // The ranges that may hold x, in their original order; x must be covered.
    std::span<const uint32_t> at(int64_t x) const
    {
        auto k = static_cast<size_t>((x - low_) / width_);
        return { items_.data() + offsets_[k], items_.data() + offsets_[k + 1] };
    }

private:
    static constexpr int64_t MIN_BUCKET_WIDTH = 64;
    static constexpr int64_t MAX_BUCKETS = 1024;

    int64_t low_ { 0 };
    int64_t width_ { MIN_BUCKET_WIDTH };
    size_t bucket_count_ { 0 };
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> items_;
    std::vector<uint32_t> fill_;
};

}
