// How snow on a moving window behaves like a loose load: a sudden downward
// yank lifts it off, a sideways push makes it slide over the trailing end,
// shaking throws it off and a fast fling sends part of it flying.

#include "sim/pile_motion.h"

#include "base/numbers.h"
#include "sim/decor_hooks.h"
#include "sim/spawning.h"
#include "sim/wind.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Turns the movement of windows into movement of their snow in two stages. record_window_motion
// samples a pile's window position, derives velocity and acceleration, and only queues lift-off,
// slide and throw events in world.scratch. run_pile_events then finds the piles by id and applies
// the events, so it has to run after the recording. The functions it calls take height out of the
// pile's columns and append it as clump particles, or book it as lost when the particle list is
// full. Distances are desktop pixels with y growing downwards, so a negative vertical speed means
// up, and most limits are multiplied by world.scale.
constexpr float PI = std::numbers::pi_v<float>;
constexpr float METRE_PER_S = 150.0f; // pixels per metre, per unit of scale
constexpr float GRAVITY = 9.81f;
constexpr float POSITION_HISTORY_SECONDS = 0.06f;
constexpr float VELOCITY_HISTORY_SECONDS = 0.1f;
constexpr float REVERSAL_WINDOW_SECONDS = 0.9f;
// Spans this short or shorter give no velocity; it stays zero, because dividing a whole-pixel step
// by a tiny time would produce wild speeds.
constexpr float MIN_VELOCITY_SPAN_SECONDS = 0.015f;
constexpr float MIN_ACCELERATION_SPAN_SECONDS = 0.03f;
constexpr float LIFT_OFF_SPEED_CHANGE_PER_S = 150.0f;
constexpr float SLIDE_SPEED_CHANGE_PER_S = 300.0f;
constexpr float SHAKE_SPEED_PER_S = 450.0f;
constexpr float FLING_SPEED_PER_S = 2600.0f;
// The most columns a pile moves in one slide event. The noise phase is clamped with the same
// constant, so the surface bumps do not run further than the snow.
constexpr int32_t MAX_SLIDE_COLUMNS = 12;

float sign_of(float value)
{
    return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
}

// The radius of a half disc whose area is the volume, since volume = PI * r * r / 2. With s = 1, a
// volume of 5 gives about 1.78; the clamp keeps tiny clumps visible and large ones from growing
// past 3.4.
float clump_radius(float volume, float s)
{
    return std::clamp(std::sqrt(2.0f * volume / PI), 0.9f * s, 3.4f * s);
}

// The shape of a window's rounded top corner at one column.
struct CornerShape {
    float radius { 0.0f };
    float edge_distance { 0.0f }; // from the nearer side edge, at the column centre

    bool inside() const { return radius >= 1.0f && edge_distance < radius; }
    // How much lower the window's top lies here.
    float drop() const
    {
        // Outside the rounded part the top is flat. Inside, this is the height of a circle of that
        // radius: radius 8 at distance 2 gives d = 6 and a drop of 8 − sqrt(28), about 2.7. At the
        // very edge the drop equals the radius.
        if (!inside())
            return 0.0f;
        float d = radius - edge_distance;
        return radius - std::sqrt(radius * radius - d * d);
    }
    // The share of a column's height that counts for placing snow taken here.
    float height_weight() const
    {
        // Rises from a quarter at the side edge to the full height where the rounding ends; radius
        // 8 at distance 2 gives 0.5 * 0.75 + 0.25 = 0.625. It affects only where pieces are
        // placed, not how much volume they carry.
        return inside() ? std::sqrt(edge_distance / radius) * 0.75f + 0.25f : 1.0f;
    }
};

CornerShape corner_at_x(const Rect& rect, float radius, float x)
{
    float left = static_cast<float>(rect.l);
    float right = static_cast<float>(rect.r);
    // The inner max keeps the upper bound from falling below the lower one on an empty rectangle,
    // which std::clamp requires.
    x = std::clamp(x, left, std::max(left, right - 1.0f));
    float distance = std::max(std::min(x - left, right - x), 0.0f);
    return { radius, distance };
}

float column_centre(const Rect& rect, size_t column)
{
    // A column is two pixels wide, so column 3 covers left + 6 to left + 8 and its centre is left
    // + 7.
    return static_cast<float>(rect.l) + 2.0f * static_cast<float>(column) + 1.0f;
}

// Gap between a piece moved off a rounded corner and the window's side edge.
float side_gap(float radius)
{
    return radius < 1.0f ? 1.0f : 0.5f;
}

// A piece that would start inside the window's rectangle within a rounded
// corner goes just outside the nearer side edge, at a random height along the corner.
void keep_out_of_corner(SnowWorld& world, const Rect& rect, const CornerShape& corner, Particle& piece)
{
    // Pieces above the rectangle's top edge keep their place, as they are not inside the window.
    // Callers must do this before move_back_appended, which shifts the final spawn point.
    if (!corner.inside() || !(piece.pos.y >= static_cast<float>(rect.t)))
        return;
    float left = static_cast<float>(rect.l);
    float right = static_cast<float>(rect.r);
    bool nearer_left = piece.pos.x - left < right - piece.pos.x;
    piece.pos.x = nearer_left ? left - side_gap(corner.radius) : right + side_gap(corner.radius);
    piece.pos.y = static_cast<float>(rect.t) + world.rng.next_f32() * corner.drop();
}

float piece_depth(const SnowWorld& world, uint64_t window_id)
{
    // Uses a value just below the window top's exposure, or 0.5 when the window has none to
    // report.
    auto exposure = window_top_exposure(world, window_id);
    return exposure ? *exposure - 0.002f : 0.5f;
}

// Appends a finished piece, or books its volume when the list is full.
void append_piece(SnowWorld& world, const Particle& piece)
{
    if (particles_full(world)) {
        // The max keeps a negative volume from lowering the running total.
        world.lost.cap += std::max(piece.volume, 0.0f);
        return;
    }
    world.particles.push_back(piece);
}

// Moves the clumps appended since `first` back by one step, so that the
// particle pass of the same step starts them at their spawn point.
void move_back_appended(SnowWorld& world, size_t first)
{
    // Works on an index rather than an iterator, because appending may reallocate the list.
    // Callers note the list's size before their first append and must not remove or reorder
    // particles until this has run. If all pieces were refused for lack of room, the range is
    // empty.
    float dt = world.frame_dt;
    for (size_t i = first; i < world.particles.size(); ++i) {
        auto& particle = world.particles[i];
        particle.pos.x -= particle.vel.x * dt;
        particle.pos.y -= particle.vel.y * dt;
    }
}

// Fills in what clumps have in common. Callers overwrite size or response where they need other
// values and set depth themselves before appending.
Particle new_clump_piece(float x, float y, float vx, float vy, float volume, float s)
{
    Particle piece;
    piece.pos = { x, y };
    piece.vel = { vx, vy };
    piece.size = clump_radius(volume, s);
    piece.alpha = 1.0f;
    piece.response = 1.0f;
    piece.volume = volume;
    piece.life = -1.0f;
    piece.state = ParticleState::Clump;
    return piece;
}

// Smooth noise along a pile, 12 cells per metre, varying the lift-off threshold.
float cell_hash(int64_t cell, uint64_t window_id)
{
    // Unsigned arithmetic wraps by definition, so negative cells hash as well as positive ones.
    // The same cell and window give the same value each time, without drawing from world.rng.
    uint64_t x = (static_cast<uint64_t>(cell) * 0xC2B2AE3D27D4EB4Full) ^ (window_id * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    // The shift leaves the top 24 bits, which a float holds exactly; dividing by 2^24 puts the
    // result in [0, 1).
    return static_cast<float>(x >> 40) * (1.0f / 16777216.0f);
}

float pile_noise(float metre_position_cells, uint64_t window_id)
{
    // Flooring rather than truncating keeps the fraction in [0, 1) left of the desktop origin too:
    // −0.5 lies in cell −1 with a = 0.5. The two cell values, stretched to [−1, 1), are blended
    // with a smoothstep weight, so a = 0.25 counts the right one by about 0.16.
    float floored = std::floor(metre_position_cells);
    int64_t z = saturating_cast<int64_t>(floored);
    float c0 = 2.0f * cell_hash(z, window_id) - 1.0f;
    float c1 = 2.0f * cell_hash(z + 1, window_id) - 1.0f;
    float a = metre_position_cells - floored;
    return c0 + (c1 - c0) * (a * a * (3.0f - 2.0f * a));
}

template<typename Entry>
void drop_older_than(std::vector<Entry>& entries, float now, float seconds)
{
    // Relies on entries being in time order, oldest first, and cuts the front up to the first one
    // still young enough. An entry just pushed with time `now` has age zero and stays, so the
    // caller can read front() and back() afterwards.
    auto stale = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return !(now - entry.time > seconds); });
    entries.erase(entries.begin(), stale);
}

}

// Averages only columns higher than half a pixel, so bare stretches do not make the snow count as
// thinner, and converts pixels to metres. Heights 0, 15 and 45 at scale 1 average to 30 pixels, or
// 0.2 m. Returns nothing when no column qualifies, which callers take as no snow to move.
std::optional<float> mean_pile_depth(const SnowWorld& world, const std::vector<float>& columns)
{
    double sum = 0.0;
    size_t count = 0;
    for (float height : columns) {
        if (height > 0.5f) {
            sum += height;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return static_cast<float>(sum / static_cast<double>(count)) / (METRE_PER_S * world.scale);
}

float lift_off_threshold(const SnowWorld& world, float mean_depth)
{
    float m = std::max(mean_depth, 0.001f);
    return (world.snow.cohesion / (m * world.snow.density) + GRAVITY) * METRE_PER_S * world.scale;
}

// The sideways counterpart of lift_off_threshold: gravity counts only through friction. With no
// cohesion and a friction of 0.5 the limit is 735.75 at scale 1.
float slide_threshold(const SnowWorld& world, float mean_depth)
{
    float m = std::max(mean_depth, 0.001f);
    return (world.snow.cohesion / (m * world.snow.density) + world.snow.friction * GRAVITY) * METRE_PER_S * world.scale;
}

// Meant to run once per step for a pile, because it adds one sample at world.time and integrates
// the slide over frame_dt. It changes the pile's motion history and slide state but leaves the
// columns alone.
void record_window_motion(SnowWorld& world, uint64_t window_id, WindowPile& pile)
{
    bool exempt = world.motion_exempt_window && window_key(*world.motion_exempt_window) == window_id;
    if (world.motion_hold > 0.0f || exempt) {
        // Dropping the history means that the first sample after a hold has nothing older to
        // compare with, so a jump made during the hold is not read as speed.
        pile.positions.clear();
        pile.velocities.clear();
        pile.reversals.clear();
        pile.last_direction = 0;
        pile.slide_velocity = 0.0f;
        return;
    }

    float t = world.time;
    float s = world.scale;
    float dt = world.frame_dt;

    pile.positions.push_back({ t, static_cast<float>(pile.rect.l), static_cast<float>(pile.rect.t) });
    drop_older_than(pile.positions, t, POSITION_HISTORY_SECONDS);
    const TimedPosition& oldest = pile.positions.front();
    const TimedPosition& newest = pile.positions.back();
    Vec2 v {};
    float span = t - oldest.time;
    // Mean velocity over the kept positions: 30 pixels in 0.05 s is 600 pixels per second.
    // Averaging evens out the whole-pixel steps of the window's position.
    if (span > MIN_VELOCITY_SPAN_SECONDS)
        v = { (newest.x - oldest.x) / span, (newest.y - oldest.y) / span };

    // Velocities are stored in the same timed entry type as positions, so x and y are speeds here.
    pile.velocities.push_back({ t, v.x, v.y });
    drop_older_than(pile.velocities, t, VELOCITY_HISTORY_SECONDS);
    const TimedPosition& first_velocity = pile.velocities.front();
    // A copy, since the lift-off case below clears the list that first_velocity refers to.
    Vec2 oldest_velocity { first_velocity.x, first_velocity.y };
    Vec2 change { v.x - oldest_velocity.x, v.y - oldest_velocity.y };
    Vec2 acceleration {};
    float velocity_span = t - first_velocity.time;
    if (velocity_span > MIN_ACCELERATION_SPAN_SECONDS)
        acceleration = { change.x / velocity_span, change.y / velocity_span };

    auto depth = mean_pile_depth(world, pile.columns);

    // A sudden downward yank: the window falls away faster than the snow can follow.
    if (depth) {
        float threshold = lift_off_threshold(world, *depth);
        // Both tests must pass: the acceleration has to beat the snow's hold, and the speed must
        // really have changed, so a brief jitter with a high acceleration does not count.
        if (acceleration.y > threshold && change.y > LIFT_OFF_SPEED_CHANGE_PER_S * s) {
            world.scratch.lift_offs.push_back({ window_id, acceleration.y, threshold, oldest_velocity });
            // The next step then starts with a single velocity sample and zero acceleration, so
            // the same yank is not queued again.
            pile.velocities.clear();
        }
    }

    // A sideways push makes the snow slide relative to the window.
    if (depth) {
        float threshold = slide_threshold(world, *depth);
        if (pile.slide_velocity != 0.0f) {
            // The slide velocity is relative to the window, so a window speeding up to the right
            // pushes it to the left. Braking then pulls it towards zero and stops there instead of
            // reversing it: with a threshold of 1000 and dt = 0.016 it takes off up to 24 pixels
            // per second in a step.
            pile.slide_velocity -= acceleration.x * dt;
            float braking = 1.5f * threshold * dt;
            if (braking >= std::abs(pile.slide_velocity))
                pile.slide_velocity = 0.0f;
            else
                pile.slide_velocity -= sign_of(pile.slide_velocity) * braking;
        }
        // Starts a slide from rest with only the part of the acceleration that the snow's hold
        // cannot absorb. An acceleration of 5000 against a threshold of 1000 at dt = 0.016 gives
        // −64 pixels per second, so the snow trails behind.
        if (pile.slide_velocity == 0.0f && std::abs(change.x) > SLIDE_SPEED_CHANGE_PER_S * s
            && std::abs(acceleration.x) > threshold)
            pile.slide_velocity = -(acceleration.x - sign_of(acceleration.x) * threshold) * dt;
        pile.slide_rest += pile.slide_velocity * dt;
        // Columns move only as whole units of two pixels. The remainder is carried to later steps
        // so that slow slides add up: 4.5 pixels queue 2 columns and leave 0.5.
        auto whole = saturating_cast<int32_t>(pile.slide_rest / 2.0f);
        if (whole != 0) {
            pile.slide_rest -= 2.0f * static_cast<float>(whole);
            // Adds the window's velocity, because pieces falling off the end need their speed
            // relative to the desktop.
            world.scratch.slides.push_back({ window_id, whole, pile.slide_velocity + v.x, v.y });
        }
    } else {
        pile.slide_velocity = 0.0f;
        pile.slide_rest = 0.0f;
    }

    // Shaking left and right throws the snow off.
    bool reversed = false;
    // Only fast movement sets a direction. A slow moment between two strokes leaves last_direction
    // standing, so the next fast stroke the other way still counts as a reversal.
    if (std::abs(v.x) > SHAKE_SPEED_PER_S * s) {
        int8_t direction = v.x > 0.0f ? 1 : -1;
        if (pile.last_direction != 0 && pile.last_direction != direction) {
            pile.reversals.push_back(t);
            reversed = true;
        }
        pile.last_direction = direction;
    }
    std::erase_if(pile.reversals, [&](float when) { return t - when >= REVERSAL_WINDOW_SECONDS; });
    if (reversed) {
        size_t count = pile.reversals.size();
        // A reversal recorded in this step has age zero and survives the erase above, so the count
        // is at least one. The first throws 35 % of the snow, a second within the window 60 % of
        // what is left, and a third all of it, after which counting starts afresh.
        float fraction = count == 1 ? 0.35f : (count == 2 ? 0.6f : 1.0f);
        if (count >= 3) {
            pile.reversals.clear();
            pile.last_direction = 0;
        }
        float throw_speed = std::max(std::abs(v.x), 700.0f * s) * 0.6f;
        // v.x already points the new way, so the minus sign sends the snow on in the direction it
        // was travelling, at no less than 420 * s. The spread of 520 * s is above the 500 * s at
        // which throw_off_pile switches to its directed scatter. Returning here keeps a fling from
        // being queued on top.
        world.scratch.throws.push_back({ window_id, -sign_of(v.x) * throw_speed, -120.0f * s, fraction, 520.0f * s });
        return;
    }

    // A fast fling sends part of the snow flying.
    if (std::hypot(v.x, v.y) > FLING_SPEED_PER_S * s) {
        // Queued in each step in which the window is this fast, hence a share that grows with dt:
        // at dt = 0.016 it is 3.2 % per step.
        world.scratch.throws.push_back(
            { window_id, v.x / 2.0f, v.y / 2.0f - 100.0f * s, std::min(2.0f * dt, 1.0f), 150.0f * s });
    }
}

void break_resized_icicles(SnowWorld& world)
{
    for (uint64_t id : world.scratch.resized) {
        auto found = world.window_piles.find(id);
        if (found == world.window_piles.end())
            continue;
        WindowPile& pile = found->second;
        // Icicle positions are offsets from the window's left edge. On a window 100 pixels wide
        // the limit is 97, so an icicle at 98 breaks off. Subtracting in 64 bits avoids overflow
        // with extreme coordinates.
        float limit = static_cast<float>(static_cast<int64_t>(pile.rect.r) - pile.rect.l) - 3.0f;
        std::vector<Icicle> broken;
        std::erase_if(pile.icicles, [&](const Icicle& icicle) {
            if (icicle.x > limit) {
                broken.push_back(icicle);
                return true;
            }
            return false;
        });
        if (!broken.empty())
            spawn_chunks(world, static_cast<float>(pile.rect.l), static_cast<float>(pile.rect.b), broken, 0.0f, 0.0f);
    }
}

// Applies lift-offs first, then slides, then throws, so a later kind sees the columns the earlier
// ones left. Each event looks its pile up again and is skipped if the pile no longer exists. The
// event lists are read but not emptied here.
void run_pile_events(SnowWorld& world)
{
    float s = world.scale;
    for (const auto& event : world.scratch.lift_offs) {
        auto found = world.window_piles.find(event.id);
        if (found == world.window_piles.end())
            continue;
        WindowPile& pile = found->second;
        shake_off_pile(world, event.id, pile.rect, pile.columns, event.acceleration, event.threshold,
            event.oldest_velocity.x, event.oldest_velocity.y);
        // Snowmen come loose only if the window was already moving quickly before the yank.
        if (std::hypot(event.oldest_velocity.x, event.oldest_velocity.y) > 400.0f * s)
            decor_hooks().release_snowmen_on(world, event.id, event.oldest_velocity.x, event.oldest_velocity.y, 40.0f * s);
    }
    for (const auto& event : world.scratch.slides) {
        auto found = world.window_piles.find(event.id);
        if (found == world.window_piles.end())
            continue;
        WindowPile& pile = found->second;
        slide_pile(world, event.id, pile.rect, pile.columns, event.columns, event.vx, event.vy);
        // Moves the surface noise along with the snow, two pixels per column. A shift of 20 is cut
        // to 12 and adds 24.
        pile.noise_phase += 2.0 * std::clamp(event.columns, -MAX_SLIDE_COLUMNS, MAX_SLIDE_COLUMNS);
    }
    for (const auto& event : world.scratch.throws) {
        auto found = world.window_piles.find(event.id);
        if (found == world.window_piles.end())
            continue;
        WindowPile& pile = found->second;
        throw_off_pile(world, event.id, pile.rect, pile.columns, false, corner_radius_of(world, event.id),
            event.fraction, event.vx, event.vy, event.spread);
        std::vector<Icicle> icicles = std::move(pile.icicles);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly; otherwise thrown icicles might still hang on the window.
        pile.icicles.clear();
        spawn_chunks(world, static_cast<float>(pile.rect.l), static_cast<float>(pile.rect.b), icicles, event.vx, event.vy);
        pile.icicle_time = std::min(pile.icicle_time, 20.0f);
        decor_hooks().release_snowmen_on(world, event.id, 0.7f * event.vx, 0.5f * event.vy - 120.0f * s,
            0.6f * std::min(event.spread, 300.0f * s));
    }
}

// Splits the pile into random groups of neighbouring columns and decides for each group whether it
// lifts off as a whole or stays. Groups that lift share a base velocity, so their pieces start out
// together as a slab.
void shake_off_pile(SnowWorld& world, uint64_t window_id, const Rect& rect, std::vector<float>& columns,
    float acceleration, float threshold, float vx, float vy)
{
    float s = world.scale;
    float radius = corner_radius_of(world, window_id);
    float unevenness = world.snow.unevenness;
    float breakup = world.snow.breakup;
    float depth = piece_depth(world, window_id);
    size_t first_appended = world.particles.size();
    size_t count = columns.size();
    auto& rng = world.rng;

    size_t start = 0;
    while (start < count) {
        float u1 = rng.next_f32();
        float u2 = rng.next_f32();
        // The product of two random numbers favours small groups. With breakup 1 and both at 0.5
        // it is 3.5, so the group has 2 + 3 = 5 columns. As end is always past start, the loop
        // advances even when the last group is cut short.
        auto extra = saturating_cast<int64_t>(std::floor(u1 * u2 * 14.0f * breakup));
        size_t end = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(start) + 2 + std::max<int64_t>(extra, 0),
            0, static_cast<int64_t>(count)));

        float cells = 12.0f * (static_cast<float>(rect.l) + 2.0f * static_cast<float>(start)) / (METRE_PER_S * s);
        float noise = pile_noise(cells, window_id);
        // Noise shifts the threshold from place to place: with an unevenness of 0.3 and noise of
        // −0.5, a threshold of 2000 becomes 1700. The position is taken in desktop coordinates.
        if ((1.0f + unevenness * noise) * threshold <= acceleration) {
            float base_x = (2.0f * rng.next_f32() - 1.0f) * 3.0f * s + vx;
            // A low breakup gives groups more varied vertical speeds; the minimum of 0.2 limits
            // this to 125 * s either way and prevents a division by zero.
            float base_y = (2.0f * rng.next_f32() - 1.0f) * 25.0f * s / std::max(breakup, 0.2f) + vy;
            for (size_t column = start; column < end; ++column) {
                float height = columns[column];
                columns[column] = 0.0f;
                if (!(height >= s))
                    continue;
                // Each column draws its own piece height between 1.9 * s and 3.5 * s. A column of
                // 10 with 2.7 per piece at s = 1 makes four pieces of volume 2.5.
                float per_piece = (1.6f * rng.next_f32() + 1.9f) * s;
                int pieces = static_cast<int>(std::clamp(std::ceil(height / per_piece), 1.0f, 8.0f));
                float volume = height / static_cast<float>(pieces);
                float x = column_centre(rect, column);
                CornerShape corner = corner_at_x(rect, radius, x);
                float top = static_cast<float>(rect.t) + corner.drop();
                float scaled_height = height * corner.height_weight();
                for (int i = 0; i < pieces; ++i) {
                    // Piece i gets a random height within its own slice of the column, so the
                    // pieces fill it from bottom to top without bunching.
                    float lift = (static_cast<float>(i) + rng.next_f32()) / static_cast<float>(pieces) * scaled_height;
                    float piece_vx = base_x + (2.0f * rng.next_f32() - 1.0f) * 1.5f * s;
                    float piece_vy = base_y + (2.0f * rng.next_f32() - 1.0f) * 9.0f * s;
                    Particle piece = new_clump_piece(x, top - lift, piece_vx, piece_vy, volume, s);
                    // Tall columns reach the limit of eight pieces, and the area-based radius
                    // would then leave gaps. At height 40 and s = 1 the volume of 5 gives 1.78,
                    // while 0.6 of the slice gives 3.
                    piece.size = std::max(clump_radius(volume, s), 0.6f * height / static_cast<float>(pieces));
                    piece.diameter = 2.0f * static_cast<float>(end - column);
                    piece.depth = depth;
                    keep_out_of_corner(world, rect, corner, piece);
                    append_piece(world, piece);
                }
            }
        }
        start = end;
    }
    move_back_appended(world, first_appended);
}

// Shifts the columns one at a time, to the left for a negative shift and to the right for a
// positive one, and turns what leaves the end into falling pieces. The other end fills with bare
// columns. A zero shift takes no steps.
void slide_pile(SnowWorld& world, uint64_t window_id, const Rect& rect, std::vector<float>& columns, int32_t shift,
    float vx, float vy)
{
    if (columns.empty())
        return;
    float s = world.scale;
    float radius = corner_radius_of(world, window_id);
    float depth = piece_depth(world, window_id);
    size_t first_appended = world.particles.size();
    int64_t magnitude = std::abs(static_cast<int64_t>(shift));
    int64_t steps = std::min<int64_t>({ magnitude, static_cast<int64_t>(columns.size()), MAX_SLIDE_COLUMNS });
    bool to_left = shift < 1;
    float left = static_cast<float>(rect.l);
    float right = static_cast<float>(rect.r);
    float top_line = static_cast<float>(rect.t);
    float gap = side_gap(radius);
    auto& rng = world.rng;

    for (int64_t step = 0; step < steps; ++step) {
        float height;
        size_t end_column;
        if (to_left) {
            height = columns.front();
            std::move(columns.begin() + 1, columns.end(), columns.begin());
            columns.back() = 0.0f;
            end_column = 0;
        } else {
            height = columns.back();
            // The ranges overlap, so a shift to the right has to copy from the back; copying
            // forwards would overwrite columns before they are read.
            std::move_backward(columns.begin(), columns.end() - 1, columns.end());
            columns.front() = 0.0f;
            end_column = columns.size() - 1;
        }
        if (!(height >= s))
            continue;

        int pieces = static_cast<int>(std::clamp(std::ceil(height / (5.0f * s)), 1.0f, 4.0f));
        float volume = height / static_cast<float>(pieces);
        CornerShape end_corner = corner_at_x(rect, radius, column_centre(rect, end_column));
        float stack_height = height * end_corner.height_weight();
        for (int i = 0; i < pieces; ++i) {
            // Stacks the pieces at the middle of their slices, one pixel above the top line. A
            // height of 12 on a square corner at s = 1 makes three pieces at 3, 7 and 11 pixels
            // above it.
            float y = top_line - 1.0f - stack_height * (static_cast<float>(i) + 0.5f) / static_cast<float>(pieces);
            float x = to_left ? left - gap : right + gap;
            // The lowest piece goes straight over the side. On a rounded corner the higher ones
            // search inwards, pixel by pixel, for at most the corner's radius, and keep the place
            // outside the edge if nothing is found.
            if (radius >= 1.0f && i > 0) {
                // Look for room on the pile near the end before letting the piece fall past it.
                auto search_steps = saturating_cast<int64_t>(std::ceil(radius));
                for (int64_t k = 0; k < search_steps; ++k) {
                    float px = to_left ? left + static_cast<float>(k) : right - 1.0f - static_cast<float>(k);
                    if (px < left || px >= right)
                        break;
                    auto column = static_cast<size_t>((px - left) / 2.0f);
                    if (column >= columns.size())
                        break;
                    float column_height = columns[column];
                    CornerShape corner = corner_at_x(rect, radius, px);
                    // The surface counts as a little lower than the column, by 22 % but at most
                    // 2.4 * s: a column of 10 counts as 7.8 and one of 20 as 17.6. As y grows
                    // downwards, surface <= y means that the snow there reaches up to the piece.
                    float surface = top_line + corner.drop()
                        - (column_height - std::min(0.22f * column_height, 2.4f * s));
                    if (surface <= y) {
                        x = to_left ? px + 0.5f : px - 0.5f;
                        break;
                    }
                }
            }
            float piece_vx = vx + (2.0f * rng.next_f32() - 1.0f) * 20.0f * s;
            float piece_vy = vy - 20.0f * s * rng.next_f32();
            Particle piece = new_clump_piece(x, y, piece_vx, piece_vy, volume, s);
            piece.source_pile = window_id;
            piece.source_timer = 0.3f;
            piece.depth = depth;
            append_piece(world, piece);
        }
    }
    move_back_appended(world, first_appended);
}

// Takes a share of the height from pairs of columns and scatters it as clumps. Without a window id
// the depth is looked up for each clump's position instead of being taken from the window.
void throw_off_pile(SnowWorld& world, std::optional<uint64_t> window_id, const Rect& rect, std::vector<float>& columns,
    bool whole, float corner_radius, float fraction, float vx, float vy, float spread)
{
    float s = world.scale;
    size_t first_appended = world.particles.size();
    float depth = window_id ? piece_depth(world, *window_id) : 0.5f;
    float top_line = static_cast<float>(rect.t);
    auto& rng = world.rng;

    for (size_t pair = 0; pair < columns.size(); pair += 2) {
        size_t pair_end = std::min(pair + 2, columns.size());
        float taken = 0.0f;
        float highest = 0.0f;
        for (size_t column = pair; column < pair_end; ++column) {
            float height = columns[column];
            // A full throw takes the exact height, so no rounding remainder stays in the column.
            float part = fraction >= 1.0f ? height : fraction * height;
            columns[column] = height - part;
            taken += part;
            highest = std::max(highest, height);
        }
        // The columns have already been lowered here, so snow too thin to make a clump is booked
        // as dust to keep the total in balance.
        if (!(taken > 0.05f && highest >= s)) {
            world.lost.dust += std::max(taken, 0.0f);
            continue;
        }

        // For heights 10 and 8 with a fraction of 0.35 at s = 1, 6.3 is taken and becomes two
        // clumps of 3.15.
        int clumps = static_cast<int>(std::clamp(std::ceil(taken / (5.0f * s)), 1.0f, 8.0f));
        float volume = taken / static_cast<float>(clumps);
        // The number of columns equals half their width in pixels, so this is the middle both for
        // a full pair and for a single last column.
        float centre = static_cast<float>(rect.l) + 2.0f * static_cast<float>(pair) + static_cast<float>(pair_end - pair);
        float taken_height = std::min(fraction, 1.0f) * highest;
        for (int i = 0; i < clumps; ++i) {
            float clump_vx;
            float clump_vy;
            // The wide case keeps clumps close to the throw direction: 0.7 to 1.1 of vx plus up to
            // a quarter of the spread sideways, and never against vy. The other case scatters
            // evenly around the given velocity, with an extra upward push unless `whole` is set.
            if (spread > 500.0f * s) {
                float u = rng.next_f32();
                float u_side = rng.next_f32();
                float u_up = rng.next_f32();
                clump_vx = (0.7f + 0.4f * u) * vx + (2.0f * u_side - 1.0f) * spread / 4.0f;
                clump_vy = (0.3f + 0.7f * u_up) * vy;
            } else {
                float lift = whole ? 0.0f : 0.3f * spread;
                float u = rng.next_f32();
                float u_up = rng.next_f32();
                clump_vx = (2.0f * u - 1.0f) * spread + vx;
                clump_vy = (2.0f * u_up - 1.0f) * spread / 2.0f + vy - lift;
            }
            float x = centre + 2.0f * (2.0f * rng.next_f32() - 1.0f);
            CornerShape corner = corner_at_x(rect, corner_radius, x);
            float y = top_line + corner.drop() - rng.next_f32() * taken_height * corner.height_weight();
            Particle piece = new_clump_piece(x, y, clump_vx, clump_vy, volume, s);
            piece.response = 0.85f + 0.3f * rng.next_f32();
            keep_out_of_corner(world, rect, corner, piece);
            if (window_id) {
                piece.source_pile = *window_id;
                piece.source_timer = 0.6f;
                piece.depth = depth;
            } else {
                // Has to follow keep_out_of_corner, because the depth depends on where the clump
                // finally starts.
                piece.depth = depth_over_window_tops(world, piece.pos.x, piece.pos.y);
            }
            append_piece(world, piece);
        }
    }
    move_back_appended(world, first_appended);
}

}
