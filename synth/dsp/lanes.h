// Eight single-precision lanes that follow the scalar arithmetic lane by lane, so that one
// unit's per-sample step can run eight independent instances side by side with identical
// results. Two SSE registers of four: their recursions are independent, so each one's latency
// hides the other's.
#pragma once

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define KESTRUNE_LANES_SSE 1
#endif

namespace kestrune {

inline constexpr int LANES = 8;

#if KESTRUNE_LANES_SSE
struct Lanes {
    __m128 lo, hi;
    Lanes() = default;
    Lanes(__m128 a, __m128 b) : lo(a), hi(b) {}
    Lanes(float f) : lo(_mm_set1_ps(f)), hi(lo) {}  // broadcast, as scalar constants mix in
    static Lanes load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    void store(float* p) const {
        _mm_storeu_ps(p, lo);
        _mm_storeu_ps(p + 4, hi);
    }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)};
}
#else
struct Lanes {
    float v[LANES];
    Lanes() = default;
    Lanes(float f) {
        for (float& x : v) x = f;
    }
    static Lanes load(const float* p) {
        Lanes l;
        for (int i = 0; i < LANES; ++i) l.v[i] = p[i];
        return l;
    }
    void store(float* p) const {
        for (int i = 0; i < LANES; ++i) p[i] = v[i];
    }
};
template <class Op>
inline Lanes eachLane(Lanes a, Lanes b, Op op) {
    for (int i = 0; i < LANES; ++i) a.v[i] = op(a.v[i], b.v[i]);
    return a;
}
inline Lanes operator+(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return x + y; });
}
inline Lanes operator-(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return x - y; });
}
inline Lanes operator*(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return x * y; });
}
#endif

}  // namespace kestrune
