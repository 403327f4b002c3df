#pragma once
// The snow world: every piece of simulation state in one record, and the
// frame input that one step of it is given. The phases that advance it live
// in the files named after them (wind, spawning, window_piles, pile_motion,
// particles, pile_columns); sim/step.h runs them in order.

#include "base/rect.h"
#include "sim/decor_records.h"
#include "sim/random.h"
#include "sim/snow_kinds.h"
#include "sim/window_entry.h"
#include "sim/x_buckets.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tovrin {

// Limits the world never exceeds, whatever its input.
inline constexpr size_t MAX_PARTICLES = 16'000;
inline constexpr size_t MAX_PREFILL_FLAKES = 8'000;
inline constexpr size_t MAX_DELAYED_BURSTS = 4'000;
inline constexpr size_t MAX_PUFFS = 400;
inline constexpr size_t PARTICLE_CAPACITY_AT_START = 8'192;
inline constexpr float MAX_STEP_SECONDS = 0.05f;
// No real window is this wide; a wider rectangle is someone else's bad data
// and would otherwise make a pile of millions of columns.
inline constexpr int64_t MAX_PILE_WIDTH_PX = 65'536;
// Pile columns are this many pixels wide everywhere.
inline constexpr int32_t COLUMN_WIDTH_PX = 2;

enum class ParticleState : uint8_t {
    Flake = 0,
    Clump = 1,
    Splash = 2,
    Dust = 3,
    Crumb = 4,
    Chunk = 5,
};

struct Particle {
    uint64_t source_pile { 0 }; // window id of the pile a clump left; 0 = none
    Vec2 pos {};
    Vec2 vel {};
    float size { 0.0f };
    float alpha { 0.0f };
    float phase { 0.0f };
    float rate { 0.0f };
    float fall_speed { 0.0f };
    float sway { 0.0f };
    float depth { 0.0f };
    float response { 0.0f };
    float volume { 0.0f };
    float life { 0.0f };
    float angle { 0.0f };
    float spin { 0.0f };
    float diameter { 0.0f };
    float source_timer { 0.0f };
    float hold_timer { 0.0f };
    ParticleState state { ParticleState::Flake };
    uint8_t glow { 0 };

    friend bool operator==(const Particle&, const Particle&) = default;
};

// The ground line of one screen.
struct GroundArea {
    Rect rect {};            // the screen's frame
    int32_t usable_l { 0 };  // the usable rectangle's left, top and right,
    int32_t usable_t { 0 };  // only compared for change
    int32_t usable_r { 0 };
    int32_t ground_y { 0 };  // the line snow lies on

    friend bool operator==(const GroundArea&, const GroundArea&) = default;
};

struct GroundPile {
    std::vector<float> columns;
    double noise_phase { 0.0 };
    int32_t origin { 0 };
    int32_t ground_y { 0 };
    float tilt_velocity { 0.0f };
    float tilt_rest { 0.0f };
};

struct WindowTop {
    Rect rect {};
    uint64_t id { 0 };
    float exposure { 0.0f };
};

struct TimedPosition {
    float time { 0.0f };
    float x { 0.0f };
    float y { 0.0f };
};

struct Icicle {
    float x { 0.0f }; // from the window's left edge
    float length { 0.0f };
    float max_length { 0.0f };
    float thickness { 0.0f };
    float tip_offset { 0.0f };
    float drip_timer { 0.0f };

    friend bool operator==(const Icicle&, const Icicle&) = default;
};

struct WindowPile {
    std::vector<float> columns;
    std::vector<TimedPosition> positions;  // top-left corner over the last 0.06 s
    std::vector<TimedPosition> velocities; // velocity over the last 0.1 s
    std::vector<float> reversals;          // times of direction reversals
    std::vector<Icicle> icicles;
    Rect rect {};
    double noise_phase { 0.0 };
    float prev_top { 0.0f };
    float prev_left { 0.0f };
    float slide_velocity { 0.0f };
    float slide_rest { 0.0f };
    float tilt_velocity { 0.0f };
    float tilt_rest { 0.0f };
    float icicle_time { 0.0f };
    bool seen { false };
    bool kept { false };
    int8_t last_direction { 0 };
};

enum class SurfaceKind : uint64_t {
    WindowPile = 0,
    GroundPile = 1,
};

// One stretch of a surface that can catch snow this step.
struct SurfaceRef {
    SurfaceKind kind { SurfaceKind::WindowPile };
    uint64_t id { 0 }; // window id, or ground pile index
    int32_t y { 0 };
    int32_t x0 { 0 };  // the stretch [x0, x1)
    int32_t x1 { 0 };
    int32_t origin { 0 };
    uint8_t left_open { 0 };
    uint8_t right_open { 0 };

    friend bool operator==(const SurfaceRef&, const SurfaceRef&) = default;
};

struct DelayedBurst {
    float timer { 0.0f };
    float x { 0.0f };
    float y { 0.0f };
    float vy { 0.0f };
    float volume { 0.0f };
    float depth { 0.0f };
};

struct Wake {
    Vec2 pos {};
    Vec2 vel {};
    float strength { 0.0f };
    float initial_strength { 0.0f };
    float age { 0.0f };
    bool active { false };
};

struct Puff {
    float x { 0.0f };
    float y { 0.0f };
    float age { 0.0f };
    float life { 0.0f };
    float size { 0.0f };
    float angle { 0.0f };
};

// Snow volume that left the world other than by melting.
struct LostSnow {
    float wall { 0.0f };
    float blocked { 0.0f };
    float offscreen { 0.0f };
    float cap { 0.0f };
    float dust { 0.0f };
    float full { 0.0f };

    float total() const { return wall + blocked + offscreen + cap + dust + full; }
    friend bool operator==(const LostSnow&, const LostSnow&) = default;
};

struct WorldWindow {
    uint64_t id { 0 };
    Rect rect {};
};

// The screen whose tilt acts on the snow, with its three factors.
struct TiltArea {
    Rect rect {};
    float push { 0.0f };
    float fall_factor { 1.0f };
    float depth_push { 0.0f };
};

struct Swipe {
    Rect rect {};
    float push { 0.0f };  // px/s, at most 20,000 in magnitude
    float timer { 0.0f }; // s
};

// Pile reactions found while recording window motion, carried out after
// every window has been recorded.
struct LiftOffEvent {
    uint64_t id { 0 };
    float acceleration { 0.0f };
    float threshold { 0.0f };
    Vec2 oldest_velocity {};
};

struct SlideEvent {
    uint64_t id { 0 };
    int32_t columns { 0 };
    float vx { 0.0f };
    float vy { 0.0f };
};

struct ThrowEvent {
    uint64_t id { 0 };
    float vx { 0.0f };
    float vy { 0.0f };
    float fraction { 0.0f };
    float spread { 0.0f };
};

// Storage the step reuses from frame to frame; it carries nothing between steps.
struct StepScratch {
    std::vector<Particle> taken;        // the particle pass's walk list
    std::vector<uint64_t> resized;      // piles whose width changed this step
    std::vector<LiftOffEvent> lift_offs;
    std::vector<SlideEvent> slides;
    std::vector<ThrowEvent> throws;
    std::vector<Rect> covered;
    std::vector<Rect> all;
    std::vector<std::pair<int32_t, int32_t>> stretches;
    std::vector<std::pair<int32_t, int32_t>> split;
    std::vector<uint64_t> gone;
    std::vector<float> weights;
    std::vector<Vec2> obstacles_pos;
    std::vector<float> obstacles_radius;
    XBuckets refs_by_x;
    XBuckets tops_by_x;
};

// A piece of lying snow on its way to becoming a clump.
struct PendingClump {
    float x { 0.0f };
    float y { 0.0f };
    float vx { 0.0f };
    float vy { 0.0f };
    float volume { 0.0f };
    float depth { 0.0f };
};

// Storage the phases on lying snow (tilt, plough, wind, relaxation, icicles)
// reuse from frame to frame; it carries nothing between steps.
struct PileScratch {
    std::vector<SlideEvent> tilt_slides;
    std::vector<uint64_t> spill_windows; // piles sliding along a tilted screen
    std::vector<size_t> spill_grounds;
    std::vector<float> column_copy;
    std::vector<size_t> candidates;
    std::vector<uint8_t> covered; // ground columns under a window
    std::vector<PendingClump> clumps;
    std::vector<Vec2> drops;
    std::vector<float> draws;
    std::vector<float> weights;
};

struct SnowWorld {
    std::vector<Particle> particles;
    std::vector<GroundPile> ground_piles;
    std::vector<GroundArea> ground_areas;
    std::vector<SurfaceRef> surface_refs;
    std::vector<WorldWindow> windows;
    std::vector<WindowTop> window_tops;
    std::map<uint64_t, WindowPile> window_piles;
    std::map<uint64_t, float> corner_radii;
    float corner_radius { 0.0f };
    std::vector<Rect> blocked_rects;
    Rect bounds {};
    std::vector<DelayedBurst> delayed_bursts;
    std::vector<Puff> puffs;
    std::vector<uint8_t> clear_ground;

    std::vector<Ball> balls;
    std::vector<Figure> figures;
    std::vector<Tree> trees;
    bool trees_laid_out { false };
    std::vector<Rect> grab_rects;
    std::optional<BallDrag> ball_drag;
    TreeDrag tree_drag {};         // place kind -1 in `start` = no drag
    DraggedTree dragged_tree {};   // place kind -1 = nothing to save
    std::optional<uint64_t> picked_tree;

    std::array<Wake, 16> wakes {};
    uint64_t next_wake { 0 };
    float wake_distance { 0.0f };
    float wake_side { 1.0f };
    std::optional<Vec2> pointer;
    std::optional<Vec2> previous_pointer;
    Vec2 pointer_velocity {};

    std::optional<Rect> front_window;
    std::optional<TiltArea> tilt_area;
    std::optional<Swipe> swipe;

    float scale { 1.0f };
    float time { 0.0f };
    float frame_dt { 0.0f };
    float spawn_credit { 0.0f };
    float gust_start { -100.0f };
    float gust_duration { 0.0f };
    float gust_strength { 0.0f };
    float next_gust { 0.0f };
    float gust { 0.0f };
    float tilt_wind { 0.0f };
    float bump_cooldown { 0.0f };
    float motion_hold { 0.0f };
    float storm { 0.0f };
    bool storm_wanted { false };
    float wind_direction { 1.0f };
    float weather_wind { 0.0f };
    float gustiness { 0.0f };
    SnowKindParams snow {};
    bool melt { false };
    bool reduce_motion { false };
    bool edit_mode { false };
    bool shift { false };
    bool prefilled { false };
    bool parity { false };
    std::optional<int64_t> motion_exempt_window { DOCK_WINDOW_ID };
    uint64_t landed_flakes { 0 };
    LostSnow lost {};

    // Snowmen bookkeeping.
    std::array<uint8_t, 2> pending_face { 255, 0 }; // 255 in the first byte = none
    uint8_t pending_face_style { 2 };               // 2 = none
    int32_t figure_counter { 0 };                   // incremented before a new figure takes it
    int32_t ball_counter { 0 };                     // incremented before a new ball takes it
    uint32_t knocked_snowmen { 0 };
    bool snowmen_hidden { false };
    bool shy_share_mode { false };

    XorShift64 rng {};

    // Particles taken out of `particles` by the particle pass and not yet
    // written back; the spawners count them against the limit.
    size_t particles_in_pass { 0 };
    StepScratch scratch;
    PileScratch pile_scratch;
};

// What one step is given; built by the frame function every frame.
struct FrameInput {
    std::vector<WindowEntry> windows; // front to back, the Dock first
    std::vector<GroundArea> ground_areas;
    std::vector<Rect> blocked_rects;
    std::vector<uint64_t> keep_ids;
    float dt { 0.0f };
    float intensity { 0.0f };
    std::optional<Rect> sensor_screen;
    float jolt_x { 0.0f };
    float jolt { 0.0f };
    float gravity_x { 0.0f };
    float gravity_y { 1.0f };
    float lid_rate { 0.0f };
    float yaw { 0.0f };
    std::optional<Vec2> pointer;
    bool shift { false };
};

// True when no spawner may add a particle: 16,000 are alive, counting the
// ones the particle pass has taken out of the list.
inline bool particles_full(const SnowWorld& world)
{
    return world.particles.size() + world.particles_in_pass >= MAX_PARTICLES;
}

}
