// The final pair of edge directions from the accumulated 180-bin direction
// profile: peak list, choice by the number of well-shaped peaks, valley test
// and snap to the perpendicular.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codereader/qr/qr_orient.h"

namespace {

// Turns the profile in work->dir and the angle measured earlier into two edge angles, reading a
// peak at bin b as an edge at b + 90. orient_select_angle_pair is the entry: it has
// orient_list_profile_peaks fill the scratch maxima and a peak list, then lets the peak count
// decide which pair builder runs. Most builders end in second_in_window, which holds one direction
// and searches 71 bins for the other. Profile wraps its index at 180, so the searches may run past
// either end with negative or large bins.
int m180(int i) { return ((i % 180) + 180) % 180; }
float f180(float x) {
  float v = std::fmod(x, 180.0f);
  if (v < 0) v += 180.0f;
  return v;
}
// Distance between two directions that repeat every 180 degrees: a difference of 178 folds to 2.
// The difference must lie within -180 to 180, as beyond that the result turns negative.
float fold(float x) { return std::min(std::fabs(x), 180.0f - std::fabs(x)); }

struct Pair {
  float a1, a2;
};

class Profile {
 public:
  explicit Profile(const int32_t* h) : h_(h) {}
  int32_t operator[](int i) const { return h_[m180(i)]; }
  // Strict on both sides, so a flat top of equal bins gives no maximum.
  bool is_max(int i) const { return (*this)[i] > (*this)[i - 1] && (*this)[i] > (*this)[i + 1]; }
  // (h[c] - h[c - 5]) / (h[c] - h[c + 5]) within (lo, hi) or [lo, hi].
  bool shape_ok(int c, double lo, double hi, bool closed) const {
    const double den = (double)(*this)[c] - (*this)[c + 5];
    // Equal heights at c and c + 5 leave no ratio to form, so the shape is rejected instead of
    // dividing by zero.
    if (den == 0) return false;
    const double r = ((double)(*this)[c] - (*this)[c - 5]) / den;
    return closed ? (r >= lo && r <= hi) : (r > lo && r < hi);
  }

 private:
  const int32_t* h_;
};

// Window searches over 71 bins; `high` for a in [90, 180); `checked` adds the
// height and shape conditions against the reference bin.
Pair second_in_window(const Profile& h, float a, int mode, bool high, bool checked, int ref) {
  int start;
  Pair none;
  // Mode 1 takes bin a as the known peak and searches 35 bins either side of its perpendicular;
  // mode 2 searches around a itself. With a = 30, mode 1 and the low form, the window is bins 85
  // to 155, and a best bin of 118 returns {120, 28}.
  if (mode == 1) {
    start = high ? (int)(a - 125) : (int)(a + 55);
    none = {f180(a + 90), a};
  } else {
    start = (int)(a - 35);
    none = {a, high ? a - 90 : a + 90};
  }
  int best = -1;
  for (int k = start; k < start + 71; ++k) {
    if (!h.is_max(k)) continue;
    if (checked && !(h[k] > (h[ref] >> 1) && h.shape_ok(k, 0.3, 3.0, false))) continue;
    // The strict comparison keeps the first of equally high maxima. Since k can be negative,
    // storing the wrapped bin keeps -1 free to mean that nothing was found.
    if (best < 0 || h[k] > h[best]) best = m180(k);
  }
  // With no usable maximum the pair falls back to exactly perpendicular angles.
  if (best < 0) return none;
  return {none.a1, (float)m180(best + 90)};
}

Pair orient_second_in_window_low(const Profile& h, float a, int mode) {
  return second_in_window(h, a, mode, false, false, 0);
}
Pair orient_second_in_window_high(const Profile& h, float a, int mode) {
  return second_in_window(h, a, mode, true, false, 0);
}
Pair orient_second_in_window_low_checked(const Profile& h, float a, int mode, int ref) {
  return second_in_window(h, a, mode, false, true, ref);
}
Pair orient_second_in_window_high_checked(const Profile& h, float a, int mode, int ref) {
  return second_in_window(h, a, mode, true, true, ref);
}
Pair window_search(const Profile& h, float a, int mode, bool high) {
  return high ? orient_second_in_window_high(h, a, mode) : orient_second_in_window_low(h, a, mode);
}

// Matches a1, or its perpendicular, to one peak within 3 degrees, keeps the measured value for
// that edge and takes the other from the remaining peak. For a1 = 30, u1 = 0, m = 118 and s = 20
// the peaks mean 28 and 110, so the result is {30, 110}. If nothing matches, the two peaks replace
// the measurement.
Pair orient_pair_two_peaks(float a1, uint32_t u1, float m, float s) {
  const float mp = f180(m + 90), sp = f180(s + 90);
  const float big_a = u1 ? a1 - 90 : a1 + 90;
  const float star = u1 ? f180(a1 + 90) : a1 + 90;
  if (fold(a1 - mp) < 3) return {a1, sp};
  if (std::fabs(big_a - mp) < 3) return {star, sp};
  if (fold(a1 - sp) < 3) return {a1, mp};
  if (std::fabs(big_a - sp) < 3) return {star, mp};
  return {mp, sp};
}

Pair orient_pair_from_list(const Profile& h, const OrientPeakList& pk, float a1, uint32_t u1,
                           int ref) {
  const int a = (int)a1;
  bool tx = false, ty = false;
  int32_t bx = 0, by = 0;
  // Accepts a bin only when it exceeds 80 percent of the mean and lies less than 3 degrees from a
  // listed peak.
  auto listed = [&](int x) {
    if (10.0 * h[x] <= 8.0 * pk.mean) return false;
    for (uint32_t i = 0; i < pk.length; ++i)
      if (fold((float)x - (float)pk.list[i]) < 3) return true;
    return false;
  };
  for (int c = a - 3; c <= a + 3; ++c) {
    const int x = m180(c), y = m180(u1 ? c - 90 : c + 90);
    if (h[x] > bx && h.is_max(x) && listed(x)) {
      bx = h[x];
      tx = true;
    }
    if (h[y] > by && h.is_max(y) && listed(y)) {
      by = h[y];
      ty = true;
    }
  }
  const bool high = u1 != 0;
  if (tx && ty) return high ? Pair{a1 - 90, a1} : Pair{a1, a1 + 90};
  // One confirmed side becomes the known peak and the search runs around the other; with neither
  // confirmed, the higher of the two bins is taken as known.
  int mode;
  if (tx)
    mode = 1;
  else if (ty)
    mode = 2;
  else
    mode = h[a] < h[high ? a - 90 : a + 90] ? 2 : 1;
  return high ? orient_second_in_window_high_checked(h, a1, mode, ref)
              : orient_second_in_window_low_checked(h, a1, mode, ref);
}

// The low (u1 = 0) and high (u1 = 1) one-peak rules share their candidate search.
Pair one_peak(const Profile& h, float a1, float p, bool high) {
  const int a = (int)a1;
  int b1 = -1, b2 = -1;
  int32_t best1 = 0, best2 = 0;
  // Finds the highest well-shaped maximum within 2 bins of a1 (b1) and of its perpendicular (b2);
  // -1 means none.
  for (int d = 1; d <= 5; ++d) {
    const int c1 = m180(a + d - 3), c2 = m180(high ? c1 - 90 : c1 + 90);
    if (h[c1] > best1 && h.is_max(c1) && h.shape_ok(c1, 0.3, 3.0, true)) {
      best1 = h[c1];
      b1 = c1;
    }
    if (h[c2] > best2 && h.is_max(c2) && h.shape_ok(c2, 0.3, 3.0, true)) {
      best2 = h[c2];
      b2 = c2;
    }
  }
  // Height over the bins 2 and 3 away on both sides, in 64 bits because four times a bin can
  // exceed 32. It decides whether b1 or b2 is the known peak, a tie going to b2.
  auto prominence = [&](int b) {
    return 4 * (int64_t)h[b] - h[b - 3] - h[b - 2] - h[b + 2] - h[b + 3];
  };
  if (!high) {
    if (b1 < 0 && b2 >= 0) return orient_second_in_window_low(h, a1, 2);
    if (b1 < 0 && b2 < 0) {
      // With no peak near a1 or its perpendicular, a1 is dropped and the profile's main peak
      // becomes the known bin.
      if (p != 255) return orient_second_in_window_low(h, p, 1);
      if (h[a] < h[a + 90]) return orient_second_in_window_low(h, a1, 2);
    } else if (b1 >= 0 && b2 >= 0 && prominence(b1) <= prominence(b2)) {
      return orient_second_in_window_low(h, a1, 2);
    }
    return orient_second_in_window_low(h, a1, 1);
  }
  if (b1 < 0 && b2 < 0) {
    if (p == 255) return orient_second_in_window_high(h, a1, h[a] < h[a - 90] ? 2 : 1);
    if (p > 90) return orient_second_in_window_high(h, a1, 1);
    return orient_second_in_window_low(h, p, 1);
  }
  if (b1 < 0) return orient_second_in_window_high(h, a1, 2);
  if (b2 >= 0) return orient_second_in_window_high(h, a1, prominence(b1) > prominence(b2) ? 1 : 2);
  return orient_second_in_window_high(h, a1, 1);
}

Pair orient_pair_one_peak_low(const Profile& h, float a1, float p) {
  return one_peak(h, a1, p, false);
}
Pair orient_pair_one_peak_high(const Profile& h, float a1, float p) {
  return one_peak(h, a1, p, true);
}

}  // namespace

// Takes the highest strict maximum as the main peak and grades the others by their shape against
// it. The count starts at 1 for the main peak, so even a flat profile reports one.
void orient_list_profile_peaks(const int32_t* dir, int32_t* lm, OrientPeakList* out) {
  const Profile h(dir);
  int64_t total = 0;
  for (int i = 0; i < 180; ++i) total += dir[i];
  out->mean = (uint32_t)std::max<int64_t>(total / 180, 0);
  for (int i = 0; i < 180; ++i) lm[i] = h.is_max(i) ? dir[i] : 0;
  int m = 0;
  int32_t best = dir[0];
  for (int i = 1; i < 179; ++i)
    if (lm[i] > best) best = lm[m = i];
  if (lm[0] > best) best = lm[m = 0];
  if (lm[179] > best) best = lm[m = 179];
  out->list[0] = (uint32_t)m;
  out->length = 1;
  uint32_t count = 1;
  // Cleared so that neither the second-peak search nor the neighbour scans below can pick the main
  // peak again.
  lm[m] = 0;
  const float sharp = (float)(std::fabs((double)h[m] - h[m + 5]) + std::fabs((double)h[m] - h[m - 5]));
  int s = 0;
  for (int j = 0; j < 180; ++j) {
    if (lm[j] == 0 || j == m) continue;
    const double a = h[j - 5], b = h[j + 5];
    const double div = 2.0 * h[j] - a - b;
    // Compares the drops five bins out; a candidate more than five times flatter or sharper than
    // the main peak is skipped.
    const double r = div != 0 ? sharp / div : 0.0;
    if (r < 0.2 || r > 5.0) continue;
    const double qd = std::fabs(h[j] - b);
    if (qd == 0) continue;
    // Left drop over right drop. Drops of 30 and 120 give 0.25, which is listed but not counted,
    // as the list accepts a wider range than the count.
    const double q = std::fabs(h[j] - a) / qd;
    if (q >= 0.3 && q <= 3.0) {
      ++count;
      if (lm[j] > lm[s]) s = j;
    }
    if (q >= 0.15 && q <= 6.6 && out->length < 90) out->list[out->length++] = (uint32_t)j;
  }
  // A remaining maximum within 10 bins of either peak and above 90 percent of its height raises
  // the count past 2, which sends the caller to the list-based choice.
  if (count == 2) {
    for (int k = m - 10; k <= m + 10; ++k)
      if (lm[m180(k)] != 0 && lm[m180(k)] > 0.9 * h[m]) {
        if (out->length < 90) out->list[out->length++] = (uint32_t)m180(k);
        count = 3;
        break;
      }
    for (int k = s - 10; k <= s + 10; ++k)
      if (m180(k) != s && lm[m180(k)] != 0 && lm[m180(k)] > 0.9 * lm[s]) {
        if (out->length < 90) out->list[out->length++] = (uint32_t)m180(k);
        ++count;
        break;
      }
  }
  out->count = count;
  out->main = (float)m;
  out->second = (float)s;
}

void orient_select_angle_pair(OrientResult* result, OrientWork* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122532);
  const Profile h(work->dir);
  const uint32_t u1 = result->upper1;
  // Folds the upper flag in to get a1 on the 180-degree scale: angle1 = 20 with upper1 = 1 becomes
  // 110.
  float a1 = result->angle1 + (u1 == 1 ? 90.0f : 0.0f);
  float a2 = result->angle2;
  OrientPeakList pk;
  orient_list_profile_peaks(work->dir, work->scratch, &pk);
  code2d_trace(trace, 122533);
  const bool high = u1 == 1;
  Pair r{a1, a2};
  if (pk.count == 2) {
    // Peaks 87 to 93 bins apart confirm a right angle, so a2 is set perpendicular to a1. Peaks
    // less than 55 degrees apart go to the list choice, and the rest, such as 10 and 105, are
    // matched one by one.
    const float d = pk.main - pk.second;
    if (std::fabs(std::fabs(d) - 90) <= 3)
      r.a2 = high ? a1 - 90 : a1 + 90;
    else if (fold(d) < 55)
      r = orient_pair_from_list(h, pk, a1, u1, (int)pk.main);
    else
      r = orient_pair_two_peaks(a1, u1, pk.main, pk.second);
  } else if (pk.count == 1) {
    const float p = pk.main;
    // A single peak near a1 - 90 already supports the perpendicular bin, so mode 2 searches around
    // a1; a peak near a1 itself gets mode 1.
    if (std::fabs(a1 - f180(p + 90)) < 3)
      r = window_search(h, a1, 2, high);
    else if (std::fabs(f180(a1 + 90) - f180(p + 90)) < 3)
      r = window_search(h, a1, 1, high);
    else
      r = high ? orient_pair_one_peak_high(h, a1, p) : orient_pair_one_peak_low(h, a1, p);
  } else {
    r = orient_pair_from_list(h, pk, a1, u1, (int)pk.main);
  }
  a1 = r.a1;
  a2 = r.a2;
  int32_t lo = work->dir[0];
  for (int i = 1; i < 180; ++i) lo = std::min(lo, work->dir[i]);
  // An edge angle is looked up 90 bins back. With lo = 100 and h1 = 1000 the limit is 397; a
  // second bin below that counts as a valley, and a2 becomes the perpendicular of a1.
  const int32_t h1 = h[(int)(a1 - 90)], h2 = h[(int)(a2 - 90)];
  if (h2 < (int64_t)(std::fabs((double)h1 - lo) * 0.33 + lo)) a2 = f180(a1 + 90);
  // The difference is truncated first: a1 = 30 and a2 = 117.5 give 87, so a2 snaps to 120. Here
  // f180 also turns an a1 + 90 of 180 into 0.
  if (std::abs(std::abs((int)(a2 - a1)) - 90) < 4) a2 = f180(a1 + 90);
  if (a1 < 0 || a1 >= 180 || a2 < 0 || a2 >= 180) a1 = 0;
  result->angle1 = a1;
  result->angle2 = a2;
  code2d_trace(trace, 122542);
}
