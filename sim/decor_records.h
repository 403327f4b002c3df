#pragma once
// The records of the trees, snowballs and snowmen that live in the snow world.
// The world stores and steps them; the decorations library gives them their
// behaviour and drawing through the hooks of sim/decor_hooks.h.

#include "base/rect.h"
#include "config/tree_settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin {

struct Vec2 {
    float x { 0.0f };
    float y { 0.0f };

    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// A straight colour of a snowman's face: alpha plus 8-bit red, green, blue.
struct FaceColour {
    float alpha { 1.0f };
    uint8_t r { 0 };
    uint8_t g { 0 };
    uint8_t b { 0 };

    friend bool operator==(const FaceColour&, const FaceColour&) = default;
};

inline constexpr std::array<FaceColour, 8> FACE_COLOUR_PRESETS { {
    { 1.0f, 214, 48, 56 },
    { 1.0f, 36, 150, 88 },
    { 1.0f, 48, 108, 210 },
    { 1.0f, 242, 186, 36 },
    { 1.0f, 138, 78, 192 },
    { 1.0f, 236, 108, 160 },
    { 1.0f, 28, 160, 170 },
    { 1.0f, 242, 128, 36 },
} };

enum class BallState : uint8_t {
    Held = 0,
    Flying = 1,
    Resting = 2,
};

// The face on a snowman's top ball.
struct Face {
    uint32_t scarf { 0 };
    FaceColour scarf_colour {};
    FaceColour hat_colour {};
    FaceColour trim_colour {};
    float nose_length { 0.0f };
    float tilt { 0.0f };
    float next_blink { 0.0f };      // world time
    float surprised_until { 0.0f }; // world time; 0 = not surprised
    uint8_t festive { 0 };
    uint8_t cheeks { 0 };
    uint8_t arms { 0 };
    uint8_t bow { 0 };
    uint8_t eyes { 0 };
    uint8_t mouth { 0 };
    uint8_t chest { 0 };
    uint8_t hat { 0 };

    friend bool operator==(const Face&, const Face&) = default;
};

struct Ball {
    std::optional<Face> face;
    uint64_t seed { 0 };
    int32_t id { 0 };
    float x { 0.0f };
    float y { 0.0f };
    float vx { 0.0f };
    float vy { 0.0f };
    float radius { 0.0f };
    float volume { 0.0f };
    float roll { 0.0f };                 // radians
    float stack_offset { 0.0f };         // x offset from its figure's x
    float ignore_figures_until { 0.0f }; // world time
    BallState state { BallState::Resting };

    friend bool operator==(const Ball&, const Ball&) = default;
};

enum class FigureSupport : uint32_t {
    WindowPile = 0,
    GroundPile = 1,
    Carried = 2,
};

enum class FigureMode : uint32_t {
    Standing = 0,
    Leaving = 1,
    Hopping = 2,
    Away = 3,
    Arriving = 4,
    Returning = 5,
};

// One stack of balls: a single ball or a snowman.
struct Figure {
    std::vector<int32_t> balls; // ball ids, bottom first
    FigureSupport support { FigureSupport::GroundPile };
    float x { 0.0f };  // from the window's left on a window pile, else absolute
    uint64_t key { 0 }; // window id, or ground pile index
    int32_t home_support { -1 }; // -1 = no home
    float home_x { 0.0f };
    uint64_t home_key { 0 };
    float home_abs_x { 0.0f };
    FigureMode mode { FigureMode::Standing };
    float mode_time { 0.0f };
    float hop_from_x { 0.0f };
    float hop_from_y { 0.0f };
    FigureSupport hop_support { FigureSupport::GroundPile };
    float hop_x { 0.0f };
    uint64_t hop_key { 0 };
    int32_t number { 0 };
    float surface_y { 0.0f };
    float abs_x { 0.0f };
    float celebrate { 0.0f };
    float excitement { 0.0f };
    float shy_time { 0.0f };
    uint8_t placed { 0 };
    int8_t walk_dir { 1 };

    friend bool operator==(const Figure&, const Figure&) = default;
};

// A laid-out tree in desktop pixels.
struct TreeGeom {
    std::vector<Rect> tiers; // top tier first
    Rect box {};
    Rect trunk {};

    friend bool operator==(const TreeGeom&, const TreeGeom&) = default;
};

struct TreeSlot {
    uint64_t tier { 0 };
    float x { 0.0f };
    float y { 0.0f };

    friend bool operator==(const TreeSlot&, const TreeSlot&) = default;
};

struct Swag {
    uint64_t tier { 0 };
    float x0 { 0.0f };
    float y0 { 0.0f };
    float x1 { 0.0f };
    float y1 { 0.0f };
    float sag { 0.0f };

    friend bool operator==(const Swag&, const Swag&) = default;
};

struct TreeSlots {
    std::vector<TreeSlot> slots;
    std::vector<Swag> swags;

    friend bool operator==(const TreeSlots&, const TreeSlots&) = default;
};

// What a tree's cached geometry was computed for.
struct TreeGeomKey {
    Rect area {};
    int32_t ground_y { 0 };

    friend bool operator==(const TreeGeomKey&, const TreeGeomKey&) = default;
};

// Settings that stand for no tree, in records that may hold none.
inline TreeSettings no_tree_settings()
{
    TreeSettings settings;
    settings.place = TreePlaceKind::None;
    return settings;
}

struct TreeSlotKey {
    TreeSettings settings {};
    Rect box {};

    friend bool operator==(const TreeSlotKey&, const TreeSlotKey&) = default;
};

inline constexpr size_t TREE_SWAY_TIERS = 8;

struct LeanSample {
    float time { 0.0f };
    float lean { 0.0f };
};

// One live tree of the world.
struct Tree {
    TreeSettings settings {};
    uint64_t index { 0 }; // index in the layout's tree list
    float appear { 0.0f };
    uint8_t removing { 0 };
    uint8_t covered { 0 };
    uint8_t reduce_motion { 0 };
    std::optional<TreeGeom> geom;
    TreeGeomKey geom_key {};
    std::optional<TreeSlots> slots;
    TreeSlotKey slot_key {};
    std::vector<float> ornament_swing;
    std::vector<float> ornament_swing_velocity;
    std::vector<float> swag_swing;
    std::vector<float> swag_swing_velocity;
    std::array<float, TREE_SWAY_TIERS> tier_sway {};
    std::array<float, TREE_SWAY_TIERS> tier_sway_velocity {};
    float wind { 0.0f };
    std::vector<LeanSample> lean_history; // oldest first
};

// A tree drag in progress; `start`'s place kind -1 means none.
struct TreeDrag {
    uint8_t resize { 0 };
    uint8_t right_corner { 0 };
    float grab_dx { 0.0f };
    float corner_dx { 0.0f };
    float corner_dy { 0.0f };
    TreeSettings start { no_tree_settings() };

    bool active() const { return start.place != TreePlaceKind::None; }
};

struct PointerSample {
    float time { 0.0f };
    float x { 0.0f };
    float y { 0.0f };
};

// A ball held by the pointer.
struct BallDrag {
    std::vector<PointerSample> samples; // oldest first
    Vec2 grab_offset {};                // from the pointer to the ball's centre
    int32_t ball_id { 0 };
};

// A finished tree drag waiting to be saved; place kind -1 means nothing to save.
struct DraggedTree {
    uint64_t index { 0 };
    TreeSettings settings { no_tree_settings() };
};

// Per-ball variation: a fraction in [0, 1) from a ball's seed and a salt.
inline float seed_hash(uint64_t seed, uint64_t salt)
{
    uint64_t c = (seed * 0x9e3779b97f4a7c15ull) ^ salt;
    c = (c ^ (c >> 31)) * 0xbf58476d1ce4e5b9ull;
    c = (c ^ (c >> 27)) * 0x94d049bb133111ebull;
    return static_cast<float>(c >> 40) * (1.0f / 16777216.0f);
}

}
