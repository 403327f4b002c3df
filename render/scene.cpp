// Builds the frame's draw list from the snow world. The overlay floats above
// every application window, so being behind a window has to be drawn: snow on
// a window top is cut where a window in front covers it, icicles behind a
// front window are left out, and trees are erased wherever a window overlaps
// them.

#include "render/scene.h"

#include "base/numbers.h"
#include "render/flake_layers.h"
#include "render/scene_hash.h"
#include "render/scene_hooks.h"
#include "render/scene_prims.h"
#include "sim/pile_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace tovrin {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Indexes Scene::runs; the order is also the one in which draw_surface pushes the runs, so the
// highlight ends up on top.
enum RunIndex : size_t {
    SHADOW_RUN = 0,
    EDGE_RUN = 1,
    BODY_RUN = 2,
    HIGHLIGHT_RUN = 3,
};

// In pixels, not multiplied by the world scale. Lower columns are left blank, and a surface with
// no column this high is skipped altogether.
constexpr float MIN_PILE_HEIGHT = 0.35f;
constexpr Color GLINT_TINT { 1.0f, 200, 235, 255 };
constexpr Color HANDLE_BLUE { 1.0f, 10, 122, 255 };

// The position in world.windows doubles as depth: the callers treat a smaller index as nearer the
// front. The search is linear, and an id that is not listed gives nullopt, for which each caller
// picks its own fallback.
std::optional<size_t> window_index(const SnowWorld& world, uint64_t id)
{
    for (size_t i = 0; i < world.windows.size(); ++i) {
        if (world.windows[i].id == id)
            return i;
    }
    return std::nullopt;
}

// A window without an entry of its own gets the world's common radius.
float corner_radius_of(const SnowWorld& world, uint64_t id)
{
    auto found = world.corner_radii.find(id);
    return found != world.corner_radii.end() ? found->second : world.corner_radius;
}

bool dock_window(const SnowWorld& world, uint64_t id)
{
    return world.motion_exempt_window && static_cast<uint64_t>(*world.motion_exempt_window) == id;
}

// The seed of a pile's noise and glints.
uint64_t pile_seed(SurfaceKind kind, uint64_t id)
{
    // Ground ids are indices into world.ground_piles and window ids are not, so each kind has its
    // own formula: id 0 gives 43968 for the ground and 0x1234 for a window. The seed depends on
    // nothing that changes between frames, or the glints would jump about.
    if (kind == SurfaceKind::GroundPile)
        return id + 43968;
    return (id * 0x517CC1B727220Aull) ^ 0x1234;
}

// Collects the windows that can hide snow on this surface. `front` is an exclusive bound on the
// window index, so the pile's own window and those behind it are left out.
void collect_occluders(const SnowWorld& world, const SurfaceRef& ref, float cap, size_t front, std::vector<Occluder>& occluders)
{
    occluders.clear();
    float s = world.scale;
    // Windows that end above this line are too high to touch the snow. At scale 1 a ground pile
    // (cap 26) looks 60 pixels up and a window pile (cap 16) looks 40.
    float band_top = static_cast<float>(ref.y) - (2.0f * cap + 8.0f * s);
    for (const WindowTop& top : world.window_tops) {
        const Rect& t = top.rect;
        // With y growing downwards, the window must share columns with the surface, begin above
        // its line and reach down into the band.
        if (!(t.l < ref.x1 && t.r > ref.x0 && t.t < ref.y && static_cast<float>(t.b) > band_top))
            continue;
        auto index = window_index(world, top.id);
        if (!index || *index >= front)
            continue;
        float radius = std::min(corner_radius_of(world, top.id), static_cast<float>(t.r - t.l) / 2.0f);
        // The third value is the height of snow that fits under the window: a bottom edge at 90
        // over a surface at 100 leaves 9 pixels. It is negative when the window reaches past the
        // surface, and occluded_height then limits the snow to 0 away from the rounded corners.
        occluders.push_back({ t.l, t.r, static_cast<float>(ref.y) - static_cast<float>(t.b) - 1.0f, radius });
    }
}

// Lowers a column to the tightest limit among the occluders above it. Rounded bottom corners leave
// more room: with hmax 9 and radius 10 the limit is 19 in the outermost column, 11 four pixels in,
// and 9 from ten pixels in.
float occluded_height(float height, int32_t x, const std::vector<Occluder>& occluders)
{
    for (const Occluder& occluder : occluders) {
        if (x < occluder.l || x >= occluder.r)
            continue;
        float inset = static_cast<float>(std::min(occluder.r - 1 - x, x - occluder.l));
        float e = std::max(occluder.radius - inset, 0.0f);
        float limit = std::max(occluder.hmax + occluder.radius - std::sqrt(std::max(occluder.radius * occluder.radius - e * e, 0.0f)), 0.0f);
        height = std::min(height, limit);
    }
    return height;
}

void resize_runs(Scene& scene, size_t count)
{
    for (auto& run : scene.runs)
        run.resize(count);
}

// A free end of a pile: a rounded drift that droops over the edge.
void push_ramped_end(DrawList& list, Scene& scene, const SurfaceRef& ref, float end_height, bool left, float s)
{
    float w = std::min(end_height, 8.0f * s);
    // Ends too narrow to look round are skipped; the negated test also turns away NaN.
    if (!(w >= 1.5f * s))
        return;
    int32_t count = std::min(saturating_cast<int32_t>(std::ceil(w)), 16);
    float droop = std::min(0.4f * end_height, 3.0f * s);
    float y = static_cast<float>(ref.y);
    resize_runs(scene, static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        auto i = static_cast<size_t>(k);
        // b runs outwards from the pile as a share of w, so the left end counts its columns
        // backwards. With w = 5.5 there are 6 columns and the outermost has b = 5.5 / 5.5 = 1,
        // which is left blank.
        float b = left ? (static_cast<float>(count - 1 - k) + 0.5f) / w : (static_cast<float>(k) + 0.5f) / w;
        if (b >= 1.0f) {
            scene.runs[EDGE_RUN][i] = scene.runs[BODY_RUN][i] = scene.runs[HIGHLIGHT_RUN][i] = Column {};
            continue;
        }
        // A quarter ellipse that sinks as it goes out. Near b = 0 the top stands 0.95 of the end
        // height above the surface; towards b = 1 top and bottom both approach y + droop, so the
        // drift closes to a point.
        float top = y - 0.95f * end_height * std::sqrt(1.0f - b * b) + droop * b * b;
        float bottom = y + b * std::sqrt(b) * droop;
        scene.runs[EDGE_RUN][i] = { top - 1.0f, top, 0.22f };
        scene.runs[BODY_RUN][i] = { top, bottom, 1.0f };
        scene.runs[HIGHLIGHT_RUN][i] = { top, std::min(top + 1.5f * s, bottom), 0.8f };
    }
    // The left run ends just before ref.x0 and the right one begins at ref.x1, so neither overlaps
    // the pile's own columns. The subtraction is done in 64 bits to keep it from overflowing.
    float x = left ? static_cast<float>(int64_t { ref.x0 } - count) : static_cast<float>(ref.x1);
    list.push_column_run(PaletteRamp::Edge, x, scene.runs[EDGE_RUN]);
    list.push_column_run(PaletteRamp::Body, x, scene.runs[BODY_RUN]);
    list.push_column_run(PaletteRamp::Highlight, x, scene.runs[HIGHLIGHT_RUN]);
}

// Each 2-pixel column of deep enough snow twinkles now and then, in its own rhythm.
void push_glints(const SnowWorld& world, DrawList& list, const SurfaceRef& ref, const std::vector<float>& heights)
{
    float s = world.scale;
    uint64_t z0 = pile_seed(ref.kind, ref.id);
    uint64_t rhythm_seed = (z0 ^ 0x77) * GOLDEN_GAMMA;
    // Columns are counted from ref.origin, not from the visible span, so a glint keeps its place
    // when x0 changes. The division rounds towards zero: x0 three pixels past the origin gives k =
    // 1, which lies before x0 and is skipped below.
    int64_t first = (int64_t { ref.x0 } - ref.origin) / 2;
    int64_t end = (int64_t { ref.x1 } - ref.origin) / 2;
    for (int64_t k = first; k < end; ++k) {
        int64_t x = int64_t { ref.origin } + 2 * k;
        // Also keeps the index into `heights` within range.
        if (x < ref.x0 || x >= ref.x1)
            continue;
        float h = heights[static_cast<size_t>(x - ref.x0)];
        if (!(h >= 2.0f * s))
            continue;
        float u1 = cell_hash(rhythm_seed, k);
        // u1 shifts each column's phase so that they do not twinkle together. The whole part m
        // numbers the cycle and the remainder is the progress through it; u2 is hashed from m, so
        // it holds for one full cycle and then changes.
        float p = u1 * 7.0f + 1.3f * world.time;
        float m = std::floor(p);
        float u2 = cell_hash(((static_cast<uint64_t>(k) << 20) ^ z0) * GOLDEN_GAMMA, saturating_cast<int64_t>(m));
        // The one number u2 decides whether this cycle twinkles at all and then sets the size,
        // angle, depth and colour. Below 0.016 the radius lies between 1.6 and 3.36 pixels at
        // scale 1.
        if (!(u2 < 0.016f))
            continue;
        // Half a sine wave over the cycle, so the glint is invisible at the moment u2 changes and
        // nothing pops.
        float a = 0.95f * std::sin((p - m) * PI);
        Color color = u2 >= 0.004f ? WHITE : GLINT_TINT;
        push_sprite_if_visible(list, SpriteShape::Sparkle, static_cast<float>(x + 1),
            static_cast<float>(ref.y) - h + (90.0f * u2 + 0.8f) * s, (110.0f * u2 + 1.6f) * s, 50.0f * u2, with_alpha(color, a));
    }
}

// Works in two passes over the columns: the first samples and cuts every height, the second turns
// heights into runs. The second needs both neighbours of a column for its slope, so the passes
// cannot be merged as they stand.
void draw_surface(const SnowWorld& world, Scene& scene, const SurfaceRef& ref)
{
    float s = world.scale;
    bool ground = ref.kind == SurfaceKind::GroundPile;
    const std::vector<float>* columns = nullptr;
    Rect pile_rect {};
    if (ground) {
        if (ref.id >= world.ground_piles.size())
            return;
        columns = &world.ground_piles[ref.id].columns;
    } else {
        auto pile = world.window_piles.find(ref.id);
        if (pile == world.window_piles.end())
            return;
        columns = &pile->second.columns;
        pile_rect = pile->second.rect;
    }
    if (ref.x1 <= ref.x0)
        return;
    float cap = (ground ? 26.0f : 16.0f) * s;
    // The ground lies behind every window, so all of them may cover it. A pile whose window is not
    // in the list gets 0, which means nothing covers it.
    size_t front = ground ? world.windows.size() : window_index(world, ref.id).value_or(0);
    collect_occluders(world, ref, cap, front, scene.occluders);

    auto count = static_cast<size_t>(int64_t { ref.x1 } - ref.x0);
    std::vector<float>& heights = scene.heights;
    heights.resize(count);
    SurfaceShift shift = surface_shift_of(world, ref.kind, ref.id);
    float highest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        int32_t x = ref.x0 + static_cast<int32_t>(i);
        float h = sample_surface_height(ref.kind, ref.id, s, static_cast<float>(x), *columns, ref.origin, ground, shift);
        // Cut before the maximum is taken, so a pile hidden entirely by windows returns early
        // below. The ramped ends and glints use the cut heights too.
        h = occluded_height(h, x, scene.occluders);
        heights[i] = h;
        highest = std::max(highest, h);
    }
    if (!(highest >= MIN_PILE_HEIGHT))
        return;

    // The snow thins and sinks along a window's rounded top corners.
    float corner = ground ? 0.0f : corner_radius_of(world, ref.id);
    float y = static_cast<float>(ref.y);
    resize_runs(scene, count);
    for (size_t i = 0; i < count; ++i) {
        float h = heights[i];
        // Blank columns must still be written: a column's place in the run gives its x, and the
        // reused buffers hold values from earlier surfaces.
        if (!(h >= MIN_PILE_HEIGHT)) {
            for (auto& run : scene.runs)
                run[i] = Column {};
            continue;
        }
        float centre = static_cast<float>(ref.x0 + static_cast<int32_t>(i)) + 0.5f;
        float base = y;
        float shown = h;
        if (corner >= 1.0f) {
            // Distance to the nearer side of the window, held at 0 for columns beyond its edge.
            float d = std::max(std::min(static_cast<float>(pile_rect.r) - centre, centre - static_cast<float>(pile_rect.l)), 0.0f);
            if (d < corner) {
                // With corner 10 and d = 2.5 the snow keeps 0.25 + 0.75 * 0.5 = 0.625 of its
                // height, and its base follows the arc down to about y + 3.4.
                shown = h * (0.25f + 0.75f * std::sqrt(d / corner));
                base = y + corner - std::sqrt(std::max(corner * corner - (corner - d) * (corner - d), 0.0f));
            }
        }
        float top = base - shown;
        // Central difference of the cut heights, with the column itself standing in for a missing
        // neighbour at either end. It uses `heights`, not `shown`, so thinning at the corners does
        // not alter the shading.
        float slope = (heights[std::min(i + 1, count - 1)] - heights[i > 0 ? i - 1 : 0]) / (2.0f * s);
        float shadow_top = base + s;
        scene.runs[SHADOW_RUN][i] = { shadow_top, shadow_top + std::min(1.0f + 0.18f * shown, 3.0f) * s,
            0.26f * std::min(shown / (5.0f * s), 1.0f) };
        scene.runs[EDGE_RUN][i] = { top - 1.0f, top, 0.22f };
        scene.runs[BODY_RUN][i] = { top, base + s, 1.0f };
        // Snow rising to the right is brighter, as if lit from the left. Flat snow gets 0.85, a
        // slope of 0.3 or more gets 1, and -0.8 or less gets 0.45.
        scene.runs[HIGHLIGHT_RUN][i] = { top, std::min(top + 2.0f * s, y), std::clamp(0.85f + 0.5f * slope, 0.45f, 1.0f) };
    }
    DrawList& list = scene.draw_list;
    float x0 = static_cast<float>(ref.x0);
    if (!ground)
        list.push_column_run(PaletteRamp::Shadow, x0, scene.runs[SHADOW_RUN]);
    list.push_column_run(PaletteRamp::Edge, x0, scene.runs[EDGE_RUN]);
    list.push_column_run(PaletteRamp::Body, x0, scene.runs[BODY_RUN]);
    list.push_column_run(PaletteRamp::Highlight, x0, scene.runs[HIGHLIGHT_RUN]);

    // Drifts hang over square ends only; on a rounded window the corner code above has already
    // tapered the snow. push_ramped_end reuses scene.runs, so it has to come after the four
    // pushes.
    if (corner < 1.0f) {
        if (ref.left_open)
            push_ramped_end(list, scene, ref, heights.front(), true, s);
        if (ref.right_open)
            push_ramped_end(list, scene, ref, heights.back(), false, s);
    }
    push_glints(world, list, ref, heights);
}

void draw_puffs(const SnowWorld& world, DrawList& list)
{
    for (const Puff& puff : world.puffs) {
        float p = puff.age / puff.life;
        // Full strength is reached a quarter of the way through the life, then falls in a straight
        // line to 0: at p = 0.625 it is 0.5. The clamp below covers a puff that has outlived its
        // life, and life must not be 0.
        float fade = p < 0.25f ? 4.0f * p : 1.0f - (p - 0.25f) / 0.75f;
        float radius = (0.6f + 0.4f * std::sin(p * PI)) * puff.size;
        push_sprite_if_visible(list, SpriteShape::Sparkle, puff.x, puff.y, radius, 0.6f * p + puff.angle,
            with_alpha(WHITE, std::clamp(fade, 0.0f, 1.0f)));
    }
}

// A tree being removed is still drawn after its setting hides it. Drawing and window cutting share
// this test so that they agree, and both dereference geom on the strength of it.
bool tree_is_drawn(const Tree& tree)
{
    return tree.geom && !tree.covered && tree.appear > 0.0f && (tree.settings.shown || tree.removing);
}

// A tree's box grown by its sway and a tenth of its height, in which windows cut it out.
Rect grown_tree_box(const Tree& tree)
{
    const Rect& box = tree.geom->box;
    float sway = 0.0f;
    for (float offset : tree.tier_sway)
        sway = std::max(sway, std::fabs(offset));
    // For a box 200 high and a sway of 3.2 the margin is ceil(23.2) = 24 on each side. The top
    // rises by 20 and the bottom stays put.
    int32_t margin = std::max(saturating_cast<int32_t>(std::ceil(static_cast<float>(box.b - box.t) / 10.0f + sway)), 0);
    return { box.l - margin, box.t - (box.b - box.t) / 10, box.r + margin, box.b };
}

// Rectangles that merely share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b)
{
    return a.l < b.r && a.r > b.l && a.t < b.b && a.b > b.t;
}

void push_erase_rect(DrawList& list, float l, float t, float r, float b)
{
    // Callers pass intersections without checking them, so empty and inverted rectangles are
    // dropped here.
    if (!(l < r && t < b))
        return;
    const Point corners[4] = { { l, t }, { r, t }, { r, b }, { l, b } };
    list.push_erase_polygon(corners);
}

// For each window, erases its rounded shape within one box around the drawn trees it overlaps. The
// windows' order plays no part, since the overlay's trees belong behind all of them except the
// Dock's.
void cut_windows_out_of_trees(const SnowWorld& world, DrawList& list)
{
    if (world.trees.empty())
        return;
    for (const WorldWindow& window : world.windows) {
        if (dock_window(world, window.id))
            continue;
        const Rect& w = window.rect;
        std::optional<Rect> covered;
        for (const Tree& tree : world.trees) {
            if (!tree_is_drawn(tree))
                continue;
            Rect box = grown_tree_box(tree);
            if (!overlaps(box, w))
                continue;
            covered = covered ? Rect { std::min(covered->l, box.l), std::min(covered->t, box.t), std::max(covered->r, box.r),
                                      std::max(covered->b, box.b) }
                              : box;
        }
        if (!covered)
            continue;
        const Rect& u = *covered;
        // Held to half the shorter side, so that opposite corner centres never cross.
        float radius = std::min({ corner_radius_of(world, window.id), static_cast<float>(w.r - w.l) / 2.0f,
            static_cast<float>(w.b - w.t) / 2.0f });
        auto f = [](int32_t value) { return static_cast<float>(value); };
        if (!(radius > 0.0f)) {
            push_erase_rect(list, f(std::max(w.l, u.l)), f(std::max(w.t, u.t)), f(std::min(w.r, u.r)), f(std::min(w.b, u.b)));
            continue;
        }
        // Two rectangles form a cross that leaves the corners open. For a window of 100 by 60 with
        // radius 10 they cover x 0 to 100, y 10 to 50 and x 10 to 90, y 0 to 60, before being
        // limited to the trees' box.
        push_erase_rect(list, f(std::max(w.l, u.l)), std::max(f(w.t) + radius, f(u.t)), f(std::min(w.r, u.r)),
            std::min(f(w.b) - radius, f(u.b)));
        push_erase_rect(list, std::max(f(w.l) + radius, f(u.l)), f(std::max(w.t, u.t)), std::min(f(w.r) - radius, f(u.r)),
            f(std::min(w.b, u.b)));
        struct Corner {
            float cx;
            float cy;
            float sx;
            float sy;
        };
        const Corner corners[4] = {
            { f(w.l) + radius, f(w.t) + radius, -1.0f, -1.0f },
            { f(w.r) - radius, f(w.t) + radius, 1.0f, -1.0f },
            { f(w.r) - radius, f(w.b) - radius, 1.0f, 1.0f },
            { f(w.l) + radius, f(w.b) - radius, -1.0f, 1.0f },
        };
        for (const Corner& c : corners) {
            float ex = c.cx + c.sx * radius;
            float ey = c.cy + c.sy * radius;
            float l = std::min(c.cx, ex);
            float r = std::max(c.cx, ex);
            float t = std::min(c.cy, ey);
            float b = std::max(c.cy, ey);
            // Corners away from the trees are skipped. One that does touch the box is erased
            // whole, not trimmed to it as the rectangles are.
            if (!(l < f(u.r) && r > f(u.l) && t < f(u.b) && b > f(u.t)))
                continue;
            // A quarter disc, overlapping the rectangles by one pixel.
            Point outline[10];
            // Ten points: one on the outer side, seven along the arc from 0 to 90 degrees in steps
            // of 15, then two that close the shape. The sx and sy signs mirror the same outline
            // into each corner; the extra pixel prevents a seam of tree showing between the
            // pieces.
            outline[0] = { c.cx + c.sx * radius, c.cy - c.sy };
            for (int step = 0; step < 7; ++step) {
                float theta = static_cast<float>(step) * 15.0f * PI / 180.0f;
                outline[1 + step] = { c.cx + c.sx * radius * std::cos(theta), c.cy + c.sy * radius * std::sin(theta) };
            }
            outline[8] = { c.cx - c.sx, c.cy + c.sy * radius };
            outline[9] = { c.cx - c.sx, c.cy - c.sy };
            list.push_erase_polygon(outline);
        }
    }
}

bool window_contains(const Rect& rect, float x, float y)
{
    return static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
        && y < static_cast<float>(rect.b);
}

void draw_icicles(const SnowWorld& world, DrawList& list)
{
    float s = world.scale;
    // y grows downwards, so the lowest ground is the largest ground_y. With no ground piles the
    // huge default lets practically every window have icicles; with ground at 1080 the window's
    // bottom must be above 1078.
    int64_t lowest_ground = std::numeric_limits<int32_t>::max();
    if (!world.ground_piles.empty()) {
        lowest_ground = world.ground_piles.front().ground_y;
        for (const GroundPile& pile : world.ground_piles)
            lowest_ground = std::max<int64_t>(lowest_ground, pile.ground_y);
    }
    int64_t limit = lowest_ground - 2;
    for (const auto& [id, pile] : world.window_piles) {
        if (pile.kept || pile.icicles.empty() || !(pile.rect.b < limit))
            continue;
        // A pile whose window is not listed is tested against all windows, the opposite of the
        // fallback in draw_surface.
        size_t in_front = window_index(world, id).value_or(world.windows.size());
        for (const Icicle& icicle : pile.icicles) {
            if (!(icicle.length >= 0.8f))
                continue;
            float x = static_cast<float>(pile.rect.l) + icicle.x;
            float y = static_cast<float>(pile.rect.b);
            bool hidden = false;
            for (size_t i = 0; i < in_front && !hidden; ++i) {
                const Rect& rect = world.windows[i].rect;
                // Two probes, just under the window's edge and 60 percent down, decide for the
                // whole icicle: it is left out if either is covered, and is not cut partway. A
                // window over the last stretch of the tip alone does not hide it.
                hidden = window_contains(rect, x, y + 1.0f) || window_contains(rect, x, y + 0.6f * icicle.length);
            }
            if (hidden)
                continue;
            // Share of full length, so max_length must not be 0. Half the width grows with it from
            // 0.4 to 1 of half the thickness: thickness 6 at k = 0.5 gives 0.7 * 6 / 2 = 2.1.
            float k = icicle.length / icicle.max_length;
            float w = (0.4f + 0.6f * std::min(k, 1.0f)) * icicle.thickness / 2.0f;
            Point tip { x + k * icicle.tip_offset, y + icicle.length };
            const Point body[3] = { { x - w, y - 0.5f }, { x + w, y - 0.5f }, tip };
            list.push_polygon(body, Color { 0.6f, 196, 222, 250 });
            const Point light[3] = { { x - 0.45f * w, y }, { x + 0.35f * w, y }, { tip.x, y + 0.75f * icicle.length } };
            list.push_polygon(light, Color { 0.45f, 232, 244, 255 });
            push_capsule_if_visible(list, x - 0.35f * w, y + 1.0f, x - 0.1f * w + 0.6f * (tip.x - x), y + 0.62f * icicle.length,
                0.9f * s, with_alpha(WHITE, 0.8f));
            push_ellipse_if_visible(list, x, y, 1.4f * w, 0.6f * w + 0.6f * s, Color { 0.85f, 238, 246, 255 });
            if (icicle.length > 6.0f * s && icicle.drip_timer < 0.8f) {
                // A drop swells at the tip during the last 0.8 of the timer; at 0.2 left, g is
                // 0.75.
                float g = 1.0f - icicle.drip_timer / 0.8f;
                push_ellipse_if_visible(list, tip.x, tip.y + 0.8f * s * g, 0.3f + 0.8f * s * g, 0.3f + 1.1f * s * g,
                    Color { 0.8f, 180, 214, 252 });
            }
        }
    }
}

enum class Handle : uint8_t {
    None,
    Left,
    Right,
};

void draw_tree_edit_frame(const SnowWorld& world, DrawList& list)
{
    const Tree* top = nullptr;
    // The last tree that is not being removed is the topmost, as trees are drawn in list order. If
    // that one is hidden or covered no frame appears; the search does not go on to the tree
    // beneath.
    for (auto tree = world.trees.rbegin(); tree != world.trees.rend(); ++tree) {
        if (!tree->removing) {
            top = &*tree;
            break;
        }
    }
    if (!top || !top->geom || !top->settings.shown || top->covered)
        return;
    float s = world.scale;
    const Rect& box = top->geom->box;
    float l = static_cast<float>(box.l);
    float t = static_cast<float>(box.t);
    float r = static_cast<float>(box.r);
    float b = static_cast<float>(box.b);

    Handle active = Handle::None;
    float factor = 1.5f;
    // A drag takes precedence over hovering: resizing lights the dragged corner and moving
    // thickens the outline instead.
    if (world.tree_drag.active()) {
        if (world.tree_drag.resize)
            active = world.tree_drag.right_corner ? Handle::Right : Handle::Left;
        else
            factor = 2.0f;
    } else if (world.pointer) {
        float reach = 12.0f * s;
        auto near = [&](float x, float y) { return std::hypot(world.pointer->x - x, world.pointer->y - y) <= reach; };
        // On a tree so narrow that both corners are within reach, the left one wins.
        if (near(l, t))
            active = Handle::Left;
        else if (near(r, t))
            active = Handle::Right;
    }

    auto outline = [&](float width, Color color) {
        push_capsule_if_visible(list, l, t, r, t, width, color);
        push_capsule_if_visible(list, r, t, r, b, width, color);
        push_capsule_if_visible(list, r, b, l, b, width, color);
        push_capsule_if_visible(list, l, b, l, t, width, color);
    };
    // The wider dark stroke goes first and remains as a rim around the white one, which would
    // otherwise vanish against snow.
    outline(3.5f * s, with_alpha(BLACK, 0.35f));
    outline(factor * s, with_alpha(WHITE, 0.95f));

    // An active handle is a larger blue disc in a white ring; an idle one is white in a blue ring.
    // The later ellipse covers the middle of the earlier, so their order matters.
    auto handle = [&](float x, bool is_active) {
        if (is_active) {
            push_ellipse_if_visible(list, x, t, 9.0f * s, 9.0f * s, WHITE);
            push_ellipse_if_visible(list, x, t, 7.0f * s, 7.0f * s, HANDLE_BLUE);
        } else {
            push_ellipse_if_visible(list, x, t, 7.0f * s, 7.0f * s, HANDLE_BLUE);
            push_ellipse_if_visible(list, x, t, 5.25f * s, 5.25f * s, WHITE);
        }
    };
    handle(l, active == Handle::Left);
    handle(r, active == Handle::Right);
}

}

// Rebuilds the list from nothing each time. The order of the calls is the depth order, from the
// far flakes to the near ones, so moving a call changes what covers what.
void build_draw_list(const SnowWorld& world, Scene& scene)
{
    DrawList& list = scene.draw_list;
    list.clear();
    emit_flake_layer(world, list, FlakeLayer::Far);
    // Walked backwards, so surfaces early in surface_refs are drawn over later ones.
    for (auto ref = world.surface_refs.rbegin(); ref != world.surface_refs.rend(); ++ref)
        draw_surface(world, scene, *ref);
    draw_puffs(world, list);
    const SceneHooks& hooks = scene_hooks();
    for (const Tree& tree : world.trees) {
        if (tree_is_drawn(tree))
            hooks.draw_tree(list, *tree.geom, tree.settings, tree, world.time, world.scale);
    }
    // Must follow every tree and precede the icicles, nearer flakes and snowmen, which would
    // otherwise be erased along with the trees.
    cut_windows_out_of_trees(world, list);
    draw_icicles(world, list);
    emit_flake_layer(world, list, FlakeLayer::Mid);
    hooks.draw_snowmen(world, list);
    if (world.edit_mode)
        draw_tree_edit_frame(world, list);
    emit_flake_layer(world, list, FlakeLayer::Near);
    // Runs last so that it sees the complete list.
    cull_draw_list(list, world.blocked_rects);
}

}
