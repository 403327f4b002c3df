// A raster's buffer always holds what it last drew: drawing frame B after
// frame A into the same buffer gives exactly the pixels of drawing B into a
// fresh one, however the frames alternate between buffers.

#include "render/cpu_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace tovrin {
namespace {

// A xorshift generator with a fixed seed, so a failing frame number draws the same list again in
// the same build. The state must not be zero: shifting and xoring zero gives zero forever.
struct Random {
    uint64_t state;

    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The top 24 bits divided by 2^24 give a fraction that a float holds exactly. With next() >>
    // 40 at 8388608 the fraction is 0.5, so uniform(-20, 60) returns 20.
    float uniform(float low, float high) { return low + (high - low) * static_cast<float>(next() >> 40) / 16777216.0f; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
    // The first component runs up to 1.2, so values past full strength get drawn too. Braces
    // evaluate their parts left to right, which fixes the order in which the draws are used up.
    Color color() { return Color { uniform(0.0f, 1.2f), byte(), byte(), byte() }; }
};

// A frame of every kind of prim scattered over (and partly beyond) the area.
DrawList random_frame(uint64_t seed, float left, float top, float width, float height)
{
    // The multiplication spreads neighbouring seeds apart, and the final | 1 keeps the state from
    // being zero: seed 0, which the first test uses, starts at state 1.
    Random random { seed * 0x9E3779B97F4A7C15ull | 1 };
    DrawList list = new_draw_list();
    // Positions reach 20 units past each side, so prims get cut by the edges or miss the area. For
    // left -13 and width 97, x lies between -33 and 104. Where several of these calls are
    // arguments of one call, their order is up to the compiler; the tests don't depend on it, as
    // they draw the same list on both sides.
    auto x = [&] { return random.uniform(left - 20.0f, left + width + 20.0f); };
    auto y = [&] { return random.uniform(top - 20.0f, top + height + 20.0f); };
    // Between 10 and 39 prims, so a random frame is never an empty list.
    int count = 10 + static_cast<int>(random.next() % 30);
    for (int i = 0; i < count; ++i) {
        switch (random.next() % 8) {
        case 0:
            list.push(make_sprite(static_cast<SpriteShape>(random.next() % 5), x(), y(), random.uniform(0.0f, 25.0f),
                random.uniform(0.0f, 6.3f), random.color()));
            break;
        case 1: {
            // Kept in a variable because the second edge is measured from it. That edge may land
            // up to 2 units above the first, which makes some bands upside down.
            float y0 = y();
            list.push(make_band(static_cast<PaletteRamp>(random.next() % 4), x(), random.uniform(0.0f, 30.0f), y0,
                y0 + random.uniform(-2.0f, 40.0f), random.uniform(0.0f, 1.0f)));
            break;
        }
        case 2: {
            std::array<Column, 24> run;
            float base = y();
            for (Column& column : run) {
                // The top lies from 15 above the base to 1 below it and the bottom from 0 to 3
                // below, so a column can be inverted: top at base + 1 with bottom at base + 0.5.
                column.top = base - random.uniform(-1.0f, 15.0f);
                column.bottom = base + random.uniform(0.0f, 3.0f);
                column.alpha = random.uniform(0.0f, 1.1f);
            }
            list.push_column_run(static_cast<PaletteRamp>(random.next() % 4), x(), run);
            break;
        }
        case 3:
        case 4: {
            // The centre and radius are drawn once, before the loop, because all seven corners
            // share them; the corners sit at equal angles around the centre.
            float cx = x();
            float cy = y();
            float radius = random.uniform(0.0f, 30.0f);
            std::array<Point, 7> outline;
            for (size_t k = 0; k < outline.size(); ++k) {
                float angle = static_cast<float>(k) * 6.2831853f / 7.0f;
                outline[k] = { cx + radius * std::cos(angle), cy + radius * std::sin(angle) };
            }
            // An even chance of filling or erasing. An erasing polygon acts on what earlier prims
            // left, so the result depends on the order of the list.
            if (random.next() % 2)
                list.push_polygon(outline, random.color());
            else
                list.push_erase_polygon(outline);
            break;
        }
        case 5:
            // Both ends are picked independently, so a capsule can cross the whole area, unlike
            // the other prims, whose extent is bounded by small sizes.
            list.push(make_capsule(x(), y(), x(), y(), random.uniform(0.0f, 9.0f), random.color()));
            break;
        case 6:
            list.push(make_ellipse(x(), y(), random.uniform(0.0f, 25.0f), random.uniform(0.0f, 25.0f), random.color()));
            break;
        default: {
            float l = x();
            float t = y();
            // The far edges may fall up to 3 units before the near ones, which mixes in boxes of
            // negative size.
            list.push(make_box(l, t, l + random.uniform(-3.0f, 40.0f), t + random.uniform(-3.0f, 40.0f), random.color()));
            break;
        }
        }
    }
    return list;
}

// A buffer's size in pixels and the position of its top left pixel in the draw list's coordinates.
struct Area {
    int32_t width;
    int32_t height;
    int32_t origin_x;
    int32_t origin_y;
};

// The reference for the comparisons. Both the zeroed buffer and the raster must be new, since a
// raster remembers the rectangles it drew last. The same rasteriser makes both pictures, so a
// match proves that nothing stale remains, not that the shapes themselves are right.
std::vector<uint32_t> fresh_draw(const DrawList& list, const Area& area)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), area.width, area.height, area.origin_x, area.origin_y);
    return pixels;
}

// An odd size with a negative origin, a plain square at zero, and a strip one pixel wide far from
// the origin.
const Area AREAS[] = { { 97, 61, -13, 7 }, { 64, 64, 0, 0 }, { 1, 40, 500, -20 } };

TEST(RasterFrames, OneBufferRedrawnWithEveryFrame)
{
    for (const Area& area : AREAS) {
        std::vector<uint32_t> pixels(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
        // Made once per area and kept for all its frames: the raster's memory describes this one
        // buffer, so the two have to stay together.
        CpuRaster raster = new_cpu_raster();
        for (uint64_t frame = 0; frame < 40; ++frame) {
            // Every third frame is empty, and frames repeat, as an idle desktop's do.
            DrawList list = frame % 3 == 2 ? new_draw_list()
                                           : random_frame(frame % 7, static_cast<float>(area.origin_x), static_cast<float>(area.origin_y),
                                               static_cast<float>(area.width), static_cast<float>(area.height));
            rasterize_draw_list(raster, list, pixels.data(), pixels.size(), area.width, area.height, area.origin_x, area.origin_y);
            ASSERT_EQ(pixels, fresh_draw(list, area)) << "frame " << frame << " of a " << area.width << "x" << area.height << " buffer";
        }
    }
}

TEST(RasterFrames, TwoBuffersAlternating)
{
    // Two surfaces, each with its own raster, drawn in turn as a screen's front and back.
    const Area area { 131, 77, 40, -30 };
    std::array<std::vector<uint32_t>, 2> surfaces;
    // One raster per surface, because its remembered rectangles belong to the buffer it last drew
    // into. Sharing one would clear the other surface's rectangles.
    std::array<CpuRaster, 2> rasters { new_cpu_raster(), new_cpu_raster() };
    for (auto& surface : surfaces)
        surface.assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    for (uint64_t frame = 0; frame < 30; ++frame) {
        // Frame 2 goes over what frame 0 left, not frame 1, so each surface must clear a picture
        // two frames old.
        size_t back = frame % 2;
        // The numbers repeat the area's origin and size and must change along with it.
        DrawList list = random_frame(frame + 100, 40.0f, -30.0f, 131.0f, 77.0f);
        rasterize_draw_list(rasters[back], list, surfaces[back].data(), surfaces[back].size(), area.width, area.height,
            area.origin_x, area.origin_y);
        ASSERT_EQ(surfaces[back], fresh_draw(list, area)) << "frame " << frame;
        EXPECT_EQ(rasters[back].dirty, 1u);
    }
}

TEST(RasterFrames, PaddedRowsThroughOneScratchPerSurface)
{
    // A surface whose rows are longer than the picture: each surface keeps its
    // own scratch, which its raster draws into, copied row by row.
    const Area area { 50, 30, 7, 3 };
    // Rows of 50 pixels in a stride of 64 leave 14 pixels of padding. Row 2 starts at index 128 in
    // the surface but at 100 in the scratch.
    const size_t stride = 64;
    std::array<std::vector<uint32_t>, 2> surfaces;
    std::array<std::vector<uint32_t>, 2> scratches;
    std::array<CpuRaster, 2> rasters { new_cpu_raster(), new_cpu_raster() };
    for (size_t i = 0; i < 2; ++i) {
        // The surface starts full of a marker, so a write into the padding or a row that was never
        // copied shows up. The scratch starts at zero instead, matching a new raster that has
        // drawn nothing yet.
        surfaces[i].assign(stride * static_cast<size_t>(area.height), 0xDEADBEEF);
        scratches[i].assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    }
    for (uint64_t frame = 0; frame < 20; ++frame) {
        size_t back = frame % 2;
        DrawList list = random_frame(frame + 500, 7.0f, 3.0f, 50.0f, 30.0f);
        // The scratch is not cleared between frames: it has to keep the surface's previous
        // picture, which is what the raster's memory refers to.
        rasterize_draw_list(rasters[back], list, scratches[back].data(), scratches[back].size(), area.width, area.height,
            area.origin_x, area.origin_y);
        for (int32_t row = 0; row < area.height; ++row)
            std::memcpy(surfaces[back].data() + static_cast<size_t>(row) * stride,
                scratches[back].data() + static_cast<size_t>(row) * static_cast<size_t>(area.width),
                static_cast<size_t>(area.width) * sizeof(uint32_t));
        auto expected = fresh_draw(list, area);
        for (int32_t row = 0; row < area.height; ++row) {
            for (int32_t column = 0; column < area.width; ++column) {
                ASSERT_EQ(surfaces[back][static_cast<size_t>(row) * stride + static_cast<size_t>(column)],
                    expected[static_cast<size_t>(row) * static_cast<size_t>(area.width) + static_cast<size_t>(column)])
                    << "frame " << frame << " at " << column << "," << row;
            }
            for (size_t pad = static_cast<size_t>(area.width); pad < stride; ++pad)
                ASSERT_EQ(surfaces[back][static_cast<size_t>(row) * stride + pad], 0xDEADBEEFu) << "padding untouched";
        }
    }
}

TEST(RasterFrames, UnchangedEmptyFramesAreNotDirty)
{
    const Area area { 40, 40, 0, 0 };
    std::vector<uint32_t> pixels(1600, 0);
    CpuRaster raster = new_cpu_raster();
    DrawList frame = random_frame(3, 0, 0, 40, 40);
    rasterize_draw_list(raster, frame, pixels.data(), pixels.size(), 40, 40, 0, 0);
    DrawList empty = new_draw_list();
    rasterize_draw_list(raster, empty, pixels.data(), pixels.size(), 40, 40, 0, 0);
    EXPECT_EQ(pixels, fresh_draw(empty, area));
    // The second call had the first frame's pixels to clear; this third one finds the buffer
    // already empty.
    rasterize_draw_list(raster, empty, pixels.data(), pixels.size(), 40, 40, 0, 0);
    EXPECT_EQ(raster.dirty, 0u) << "nothing to clear, nothing drawn: the frame need not be shown";
}

}
}

namespace tovrin {
namespace {

TEST(RasterFrames, SteadyFramesKeepTheirRectangleStorage)
{
    const Area area { 200, 120, 0, 0 };
    std::vector<uint32_t> pixels(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    CpuRaster raster = new_cpu_raster();
    std::array<DrawList, 2> frames { random_frame(41, 0, 0, 200, 120), random_frame(42, 0, 0, 200, 120) };
    // Four calls draw each list twice. The count is even, so the loop below carries on with list 0
    // and each rectangle vector meets the same list it held while warming up.
    for (int warm = 0; warm < 4; ++warm)
        rasterize_draw_list(raster, frames[static_cast<size_t>(warm % 2)], pixels.data(), pixels.size(), area.width, area.height, 0, 0);
    // The two lists swap roles every call; after warming up neither grows again.
    const Rect* first = raster.last_rects.data();
    const Rect* second = raster.new_rects.data();
    for (int frame = 0; frame < 20; ++frame) {
        rasterize_draw_list(raster, frames[static_cast<size_t>(frame % 2)], pixels.data(), pixels.size(), area.width, area.height, 0, 0);
        const Rect* now_last = raster.last_rects.data();
        const Rect* now_new = raster.new_rects.data();
        // Comparing addresses reveals a reallocation. Either order is accepted because the vectors
        // trade places with each call.
        EXPECT_TRUE((now_last == first && now_new == second) || (now_last == second && now_new == first)) << frame;
        // Emptied after the call but still holding its storage, which is why its address can be
        // compared.
        EXPECT_TRUE(raster.new_rects.empty());
    }
}

// The rasteriser's threads for one test, put back afterwards.
struct ThreadSetting {
    // The setting is shared by the whole program, so the object must outlive every draw that
    // relies on it.
    ThreadSetting(size_t threads, int64_t min_band_pixels) { set_cpu_raster_threads(threads, min_band_pixels); }
    ~ThreadSetting() { reset_cpu_raster_threads_for_test(); }
    // A copy would reset the threads a second time, possibly while the original's setting is still
    // in use.
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;
};

// A busy area: many frames' prims in one list, so that most bands hold many.
DrawList crowded_frame(uint64_t seed, const Area& area)
{
    // Twelve random frames of 10 to 39 prims each give between 120 and 468 prims.
    DrawList list = new_draw_list();
    for (uint64_t part = 0; part < 12; ++part) {
        // Parts stay below 31, so no two seeds share a piece: seed 1 uses 31 to 42 and seed 2 uses
        // 62 to 73.
        DrawList piece = random_frame(seed * 31 + part, static_cast<float>(area.origin_x), static_cast<float>(area.origin_y),
            static_cast<float>(area.width), static_cast<float>(area.height));
        // Taken by value, because the start index is rewritten for the merged list.
        for (Prim prim : piece.prims) {
            if (prim.kind == PrimKind::ColumnRun) {
                // A run refers to its columns by start and count within its own piece. The source
                // position must be read before start is overwritten. With 48 columns already
                // merged, a run that began at 24 now starts at 48.
                auto first = piece.columns.begin() + prim.column_run.start;
                prim.column_run.start = static_cast<uint32_t>(list.columns.size());
                list.columns.insert(list.columns.end(), first, first + prim.column_run.count);
            } else if (prim.kind == PrimKind::Polygon || prim.kind == PrimKind::ErasePolygon) {
                // Polygons need the same move for their points; without it they would take corners
                // from another piece.
                auto first = piece.points.begin() + prim.polygon.start;
                prim.polygon.start = static_cast<uint32_t>(list.points.size());
                list.points.insert(list.points.end(), first, first + prim.polygon.count);
            }
            list.prims.push_back(prim);
        }
    }
    return list;
}

struct Drawn {
    std::vector<uint32_t> pixels;
    std::vector<Rect> rects;
    Rect dirty_box;
};

// Draws the frames in turn into one buffer and keeps what each left behind.
std::vector<Drawn> draw_frames(const std::vector<DrawList>& frames, const Area& area)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    CpuRaster raster = new_cpu_raster();
    std::vector<Drawn> drawn;
    for (const DrawList& list : frames) {
        rasterize_draw_list(raster, list, pixels.data(), pixels.size(), area.width, area.height, area.origin_x, area.origin_y);
        // The pixels are copied since the next frame draws over the same buffer. The finished
        // frame's rectangles are in last_rects, as new_rects is empty again by now.
        drawn.push_back({ pixels, raster.last_rects, raster.dirty_box });
    }
    return drawn;
}

TEST(RasterFrames, BandsOnSeveralThreadsDrawWhatOneWholePassDraws)
{
    const Area area { 331, 517, -40, 25 };
    std::vector<DrawList> frames;
    // Frames 3 and 7 are empty, so the clearing of a crowded picture is compared too; frames 5 and
    // 6 repeat the lists of 0 and 1.
    for (uint64_t frame = 0; frame < 8; ++frame)
        frames.push_back(frame % 4 == 3 ? new_draw_list() : crowded_frame(frame % 5, area));
    std::vector<Drawn> whole;
    {
        // One thread and the highest pixel limit give the undivided reference. The block ends this
        // setting before the next one begins, so its reset can't undo a later setting.
        ThreadSetting one_pass(1, std::numeric_limits<int64_t>::max());
        whole = draw_frames(frames, area);
    }
    // The run with one thread differs from the reference only in its pixel limit, which helps tell
    // a fault in the banding from one in the threading.
    for (size_t threads : { size_t { 1 }, size_t { 3 }, size_t { 8 } }) {
        ThreadSetting banded(threads, 0);
        std::vector<Drawn> drawn = draw_frames(frames, area);
        for (size_t frame = 0; frame < frames.size(); ++frame) {
            ASSERT_EQ(drawn[frame].pixels, whole[frame].pixels) << threads << " threads, frame " << frame;
            // Vector equality includes order, so the rectangles must come out in the same sequence
            // whatever the number of threads.
            EXPECT_EQ(drawn[frame].rects, whole[frame].rects) << threads << " threads, frame " << frame;
            EXPECT_EQ(drawn[frame].dirty_box, whole[frame].dirty_box) << threads << " threads, frame " << frame;
        }
    }
}

TEST(RasterFrames, RastersDrawingAtOnceOnSeveralThreadsStayCorrect)
{
    // Only one call at a time can use the pool; the others draw on their own
    // threads. Every buffer must still get exactly its own frames.
    const Area area { 200, 300, 0, 0 };
    std::vector<DrawList> frames;
    for (uint64_t frame = 0; frame < 6; ++frame)
        frames.push_back(crowded_frame(frame + 11, area));
    std::vector<Drawn> expected;
    {
        ThreadSetting one_pass(1, std::numeric_limits<int64_t>::max());
        expected = draw_frames(frames, area);
    }
    ThreadSetting banded(4, 0);
    // Each caller writes to its own element, so the results need no lock.
    std::array<std::vector<Drawn>, 3> results;
    std::vector<std::thread> callers;
    // The reference names the array element itself, so the captured result stays valid after this
    // loop moves on.
    for (auto& result : results)
        callers.emplace_back([&frames, &area, &result] {
            // Repeating the frames makes it likelier that the callers overlap; the last round's
            // result is the one compared.
            for (int round = 0; round < 5; ++round)
                result = draw_frames(frames, area);
        });
    // Joining comes before the results are read, and before the lists and the thread setting go
    // out of scope.
    for (auto& caller : callers)
        caller.join();
    for (const auto& result : results) {
        // Stops the test on a short result, since the loop below indexes both vectors.
        ASSERT_EQ(result.size(), expected.size());
        for (size_t frame = 0; frame < frames.size(); ++frame)
            EXPECT_EQ(result[frame].pixels, expected[frame].pixels) << "frame " << frame;
    }
}

}
}
