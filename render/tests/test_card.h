#pragma once
// The rendering core's test card: every kind of prim, every sprite shape and
// every ramp on one 320x200 picture, drawn as the screen at
// (TEST_CARD_ORIGIN_X, TEST_CARD_ORIGIN_Y) would draw it.

#include "render/draw_list.h"

#include <cstdint>

namespace tovrin::testing {

inline constexpr int32_t TEST_CARD_WIDTH = 320;
inline constexpr int32_t TEST_CARD_HEIGHT = 200;
inline constexpr int32_t TEST_CARD_ORIGIN_X = 1000;
inline constexpr int32_t TEST_CARD_ORIGIN_Y = -50;

inline constexpr Color CARD_NAVY { 1.0f, 22, 38, 72 };
inline constexpr Color CARD_RED { 1.0f, 214, 48, 56 };
inline constexpr Color CARD_GREEN { 0.8f, 36, 150, 88 };
inline constexpr Color CARD_GOLD { 0.6f, 242, 186, 36 };

DrawList rendering_core_test_card();

}
