// Timing-track module centres: the walk on scanned tracks against the true
// module centres (a quarter module), on ideal tracks, the step's choice of
// period, and hostile tracks in exact-size buffers.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "grading/datamatrix/symverify_track_centres.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

// What the run-length scan hands over for one track.
struct Track {
  std::vector<ZRK_POINT> edges;
  std::vector<float> runs;
  std::vector<uint8_t> flags;
  std::vector<ZRK_POINT_F> truth;  // true centre of the module of each run
  float line[3];
  float growth = 0, pitch = 0;
  int32_t direction = 2;
};

// A track of `modules` modules of m pixels from p0 along the unit direction
// d, set modules (even index) widened by e pixels at both ends, sampled one
// pixel per row (direction 2, mostly +y) or per column (direction 1, -x) on
// the track line, as the run-length scan does: an edge is the first pixel
// of a pair that differs.
Track ScanTrack(float m, float angle_deg, float e, int32_t modules, int32_t direction) {
  Track t;
  t.direction = direction;
  const double a = angle_deg * M_PI / 180.0;
  const double dx = direction == 1 ? -cos(a) : sin(a), dy = direction == 1 ? sin(a) : cos(a);
  const double x0 = 300.3, y0 = 40.6;
  auto module_at = [&](double px, double py, bool* set) {
    const double s = (px - x0) * dx + (py - y0) * dy;
    const int32_t j = (int32_t)floor(s / m);
    const double f = s - j * (double)m;
    *set = j % 2 == 0 || f < e || f >= m - e;
    if (j % 2 != 0 && f < e) return j - 1;  // inside a widened set module
    if (j % 2 != 0 && f >= m - e) return j + 1;
    return j;
  };
  const double len = modules * (double)m;
  const int32_t steps = (int32_t)(len * (direction == 1 ? cos(a) : cos(a)));
  std::vector<std::pair<ZRK_POINT, int32_t>> samples;  // pixel, module
  std::vector<bool> colour;
  for (int32_t k = 0; k < steps; ++k) {
    ZRK_POINT p;
    if (direction == 1) {
      p.x = (int32_t)x0 - k;
      p.y = (int32_t)lround(y0 + (p.x - x0) * dy / dx);
    } else {
      p.y = (int32_t)y0 + k;
      p.x = (int32_t)lround(x0 + (p.y - y0) * dx / dy);
    }
    bool set;
    const int32_t j = module_at(p.x, p.y, &set);
    if (j < 0 || j >= modules) continue;
    samples.push_back({p, j});
    colour.push_back(set);
  }
  for (size_t k = 0; k + 1 < samples.size(); ++k) {
    if (colour[k] == colour[k + 1]) continue;
    const ZRK_POINT q = samples[k].first;
    if (!t.edges.empty()) {
      const ZRK_POINT l = t.edges.back();
      t.runs.push_back(hypotf((float)(q.x - l.x), (float)(q.y - l.y)));
      t.flags.push_back(colour[k] ? 255 : 0);
      const int32_t j = samples[k].second;
      const double c = j * (double)m + m / 2.0;
      t.truth.push_back(ZRK_POINT_F{(float)(x0 + c * dx), (float)(y0 + c * dy)});
    }
    t.edges.push_back(q);
  }
  t.line[0] = (float)dy;
  t.line[1] = (float)-dx;
  t.line[2] = (float)-(dy * x0 - dx * y0);
  t.pitch = 2 * m;
  t.growth = 2 * e / m;
  return t;
}

struct Centres {
  std::vector<ZRK_POINT_F> centres;
  float mean = -1;
};

Centres Walk(const Track& t) {
  const int32_t n = (int32_t)t.runs.size();
  GuardBuffer edges(8 * (size_t)(n + 1), 4), runs(4 * (size_t)n, 4), flags((size_t)n);
  GuardBuffer out(8 * (size_t)n, 4);
  memcpy(edges.data(), t.edges.data(), 8 * (size_t)(n + 1));
  memcpy(runs.data(), t.runs.data(), 4 * (size_t)n);
  memcpy(flags.data(), t.flags.data(), (size_t)n);
  Centres c;
  symverify_track_centres(edges.as<ZRK_POINT>(), n, t.direction, runs.as<float>(),
                          flags.data(), t.line, (1 + t.growth) * t.pitch * 0.25f, t.growth,
                          t.pitch, out.as<ZRK_POINT_F>(), &c.mean);
  c.centres.assign(out.as<ZRK_POINT_F>(), out.as<ZRK_POINT_F>() + n);
  return c;
}

float Dist(ZRK_POINT_F a, ZRK_POINT_F b) { return hypotf(a.x - b.x, a.y - b.y); }

TEST(SymverifyMeasureTrackCentres, ScannedTracksMeetTheTrueCentres) {
  struct Case {
    float module, angle, widen;
    int32_t modules, direction;
  } cases[] = {
      {8.0f, 0.0f, 0.0f, 24, 2},   {9.3f, 3.0f, 0.5f, 20, 2},  {11.7f, -4.0f, 1.0f, 16, 2},
      {12.0f, 0.0f, 0.0f, 26, 1},  {8.6f, 2.0f, 0.7f, 22, 1},  {10.0f, 5.0f, 0.0f, 12, 2},
      {10.4f, -6.0f, 1.2f, 18, 1}, {8.2f, 1.0f, 0.0f, 144, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "module " << c.module << " angle " << c.angle << " widen "
                                    << c.widen << " direction " << c.direction);
    const Track t = ScanTrack(c.module, c.angle, c.widen, c.modules, c.direction);
    ASSERT_GE(t.runs.size(), 8u);
    ASSERT_LE(t.runs.size(), (size_t)SYMVERIFY_TRACK_CENTRES_MAX);
    const Centres r = Walk(t);
    for (size_t i = 0; i < t.truth.size(); ++i)
      EXPECT_LT(Dist(r.centres[i], t.truth[i]), c.module / 4) << "module " << i;
    EXPECT_NEAR(r.mean, 2 * c.module, 0.1f * c.module);
  }
}

// Ideal edges every m pixels down a column: the walk corrects from edge
// i - 1 each time and puts every centre on its run middle.
Track IdealTrack(int32_t n, float m, int32_t first_flag) {
  Track t;
  for (int32_t i = 0; i <= n; ++i) t.edges.push_back(ZRK_POINT{50, (int32_t)lroundf(10 + i * m)});
  for (int32_t i = 0; i < n; ++i) {
    t.runs.push_back(m);
    t.flags.push_back(((i + first_flag) % 2) ? 0 : 255);
    t.truth.push_back(ZRK_POINT_F{50, 10 + (i + 0.5f) * m});
  }
  t.line[0] = 1;
  t.line[1] = 0;
  t.line[2] = -50;
  t.pitch = 2 * m;
  return t;
}

TEST(SymverifyMeasureTrackCentres, IdealTracks) {
  struct Case {
    const char* name;
    int32_t n, first_flag;
  } cases[] = {
      {"even start", 20, 0}, {"odd start", 21, 1}, {"four runs", 4, 0}, {"five runs", 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Track t = IdealTrack(c.n, 10, c.first_flag);
    const Centres r = Walk(t);
    for (int32_t i = 0; i < c.n; ++i) EXPECT_LE(Dist(r.centres[i], t.truth[i]), 1e-3f) << i;
    EXPECT_FLOAT_EQ(r.mean, 20.0f);
    // The end modules take the prediction one module past their neighbour.
    EXPECT_NEAR(r.centres[c.n - 1].y, r.centres[c.n - 2].y + 10, 1e-4f);
    EXPECT_NEAR(r.centres[0].y, r.centres[1].y - 10, 1e-4f);
  }
}

// Set and clear runs of unequal width (dots narrower than their modules, or
// ink spread): the growth in pixels moves each correcting edge by half of
// it, outwards for an edge of the module's own colour and inwards for one of
// the other colour, so the centres stay at the run middles.
TEST(SymverifyMeasureTrackCentres, UnequalRunsKeepTheCentresAtTheRunMiddles) {
  struct Case {
    const char* name;
    int32_t set, clear;  // run widths; the pitch is their sum
  } cases[] = {{"dots 6 / 10", 6, 10}, {"spread 11 / 7", 11, 7}, {"even 8 / 8", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t first_flag : {0, 1}) {
      Track t;
      int32_t y = 10;
      for (int32_t i = 0; i < 16; ++i) {
        t.edges.push_back(ZRK_POINT{50, y});
        const bool set = ((i + first_flag) % 2) == 0;
        const int32_t w = set ? c.set : c.clear;
        t.runs.push_back((float)w);
        t.flags.push_back(set ? 255 : 0);
        t.truth.push_back(ZRK_POINT_F{50, (float)y + w / 2.0f});
        y += w;
      }
      t.edges.push_back(ZRK_POINT{50, y});
      t.line[0] = 1;
      t.line[1] = 0;
      t.line[2] = -50;
      t.pitch = (float)(c.set + c.clear);
      t.growth = (float)(c.set - c.clear) / t.pitch;
      const Centres r = Walk(t);
      // The start counts from its edge as every step does: no offset to
      // die away over the first modules.
      for (int32_t i = 0; i < 16; ++i) EXPECT_LE(Dist(r.centres[i], t.truth[i]), 1e-3f) << i;
    }
  }
}

// The step's growth term by the colour of the edge it corrects from.
TEST(SymverifyMeasureTrackCentres, StepGrowthFollowsTheEdgeColour) {
  std::vector<ZRK_POINT> edges;
  for (int32_t i = 0; i <= 10; ++i) edges.push_back(ZRK_POINT{0, 10 * i});
  struct Case {
    const char* name;
    float c[4];
    float growth, centre_y;
  } cases[] = {
      // Edge i - 1 opens a run of the other colour: half the growth inwards.
      {"other colour", {20, 20, 20, 20}, 2, 54.5f},
      {"other colour, narrower module", {20, 20, 20, 20}, -2, 55.5f},
      // Edge i opens module i itself: half the growth outwards.
      {"own colour", {25, 30, 20, 25}, 2, 56.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZRK_POINT_F centre = {0, 0}, next;
    float period;
    symverify_track_centre_step(edges.data(), 11, c.c, 1, 5, 20, c.growth, ZRK_POINT_F{0, 1},
                                ZRK_POINT_F{0, 55}, &centre, &period, &next);
    EXPECT_FLOAT_EQ(centre.y, c.centre_y);
  }
}

// The last step of a walk may find no period in the window; the running
// period must not take the marker of a disabled candidate.
TEST(SymverifyMeasureTrackCentres, NoPeriodAtTheEndKeepsThePeriod) {
  Track t = IdealTrack(12, 10, 0);
  t.runs[10] = t.runs[11] = 30;
  const Centres r = Walk(t);
  for (const ZRK_POINT_F& p : r.centres) {
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_LT(Dist(p, ZRK_POINT_F{50, 70}), 80.0f);
  }
  EXPECT_NEAR(r.centres[11].y - r.centres[10].y, 10.0f, 0.5f);
  EXPECT_TRUE(std::isfinite(r.mean));
}

TEST(SymverifyMeasureTrackCentres, StepChoosesThePeriodNearestTheRunningOne) {
  const float kNone = SYMVERIFY_TRACK_NO_CANDIDATE;
  struct Case {
    const char* name;
    float c[4];
    int32_t i, sign;
    int32_t index;
    ZRK_POINT_F centre;
    float period;
  } cases[] = {
      // Regular: a four-way tie goes to c0, corrected from edge i - 1.
      {"regular", {20, 20, 20, 20}, 5, 1, 0, {0, 55}, 20},
      // A double run next to the module fails c0, c1, c3: c2 corrects from
      // edge i with a quarter of c1.
      {"long run", {25, 30, 20, 25}, 5, 1, 2, {0, 56.25f}, 20},
      {"closest wins", {30, 22, 21, 30}, 5, 1, 2, {0, 55.25f}, 20.5f},
      // Nothing passes: the slot's value stays, the period still moves.
      {"none pass", {40, 40, 40, 40}, 5, 1, 0, {1, 2}, 30},
      {"none pass, c0 disabled", {kNone, 40, 40, kNone}, 5, 1, 0, {1, 2}, 20},
      // c0 would correct from edge 11, past the list.
      {"edge past the list", {20, 23, 20, 20}, 8, 1, 2, {0, 85.375f}, 20},
      {"backwards", {20, 20, 20, 20}, 5, -1, 0, {0, 55}, 20},
  };
  std::vector<ZRK_POINT> edges;
  for (int32_t i = 0; i <= 10; ++i) edges.push_back(ZRK_POINT{0, 10 * i});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZRK_POINT_F p = {0, 10.0f * c.i + 5};
    ZRK_POINT_F centre = {1, 2}, next = {-1, -1};
    float period = -1;
    const int32_t j = symverify_track_centre_step(edges.data(), 11, c.c, c.sign, c.i, 20, 0,
                                                  ZRK_POINT_F{0, 1}, p, &centre, &period, &next);
    EXPECT_EQ(j, c.index);
    EXPECT_FLOAT_EQ(centre.x, c.centre.x);
    EXPECT_FLOAT_EQ(centre.y, c.centre.y);
    EXPECT_FLOAT_EQ(period, c.period);
    EXPECT_FLOAT_EQ(next.y, centre.y + c.sign * period / 2);
  }
}

// Random tracks of any length, values and flags, every array exactly n (n + 1
// edges) long; beyond the centre table nothing is written.
TEST(SymverifyMeasureTrackCentres, HostileTracksStayInTheirBuffers) {
  std::mt19937 rng(31);
  auto value = [&](float lo, float hi) {
    switch (rng() % 10) {
      case 0: return NAN;
      case 1: return INFINITY;
      case 2: return 1e38f;
      case 3: return -5.0f;
      default: return std::uniform_real_distribution<float>(lo, hi)(rng);
    }
  };
  for (int iter = 0; iter < 600; ++iter) {
    const int32_t n = (int32_t)(rng() % 160) - 3;
    const size_t cap = n > 0 ? (size_t)n : 1;
    GuardBuffer edges(8 * (cap + 1), 4), runs(4 * cap, 4), flags(cap), out(8 * cap, 4);
    for (size_t i = 0; i <= cap; ++i)
      edges.as<ZRK_POINT>()[i] = ZRK_POINT{(int32_t)rng() % 1000, (int32_t)rng() % 1000};
    for (size_t i = 0; i < cap; ++i) {
      runs.as<float>()[i] = rng() % 3 ? std::uniform_real_distribution<float>(5, 15)(rng)
                                      : value(-10, 50);
      flags.data()[i] = rng() % 2 ? 255 : (uint8_t)rng();
      out.as<ZRK_POINT_F>()[i] = ZRK_POINT_F{-7, -7};
    }
    const float line[3] = {value(-1, 1), value(-1, 1), value(-500, 500)};
    float mean = 0;
    symverify_track_centres(edges.as<ZRK_POINT>(), n, (int32_t)(rng() % 3), runs.as<float>(),
                            flags.data(), line, value(0, 10), value(-0.3f, 0.3f), value(0, 40),
                            out.as<ZRK_POINT_F>(), &mean);
    if (n > SYMVERIFY_TRACK_CENTRES_MAX) {
      for (size_t i = 0; i < cap; ++i) ASSERT_EQ(out.as<ZRK_POINT_F>()[i].x, -7);
    }
  }
}

}  // namespace
