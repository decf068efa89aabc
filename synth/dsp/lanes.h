// Four single-precision lanes that follow the scalar arithmetic lane by lane, so that one
// unit's per-sample step can run four independent instances side by side with identical results.
#pragma once

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define KESTRUNE_LANES_SSE 1
#endif

namespace kestrune {

inline constexpr int LANES = 4;

#if KESTRUNE_LANES_SSE
struct Lanes {
    __m128 v;
    Lanes() = default;
    explicit Lanes(__m128 m) : v(m) {}
    Lanes(float f)
        : v(_mm_set1_ps(f)) {}  // broadcast, so scalar constants mix in as in scalar code
    static Lanes load(const float* p) { return Lanes(_mm_loadu_ps(p)); }
    static Lanes of(float a, float b, float c, float d) { return Lanes(_mm_setr_ps(a, b, c, d)); }
    void store(float* p) const { _mm_storeu_ps(p, v); }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return Lanes(_mm_add_ps(a.v, b.v));
}
inline Lanes operator-(Lanes a, Lanes b) {
    return Lanes(_mm_sub_ps(a.v, b.v));
}
inline Lanes operator*(Lanes a, Lanes b) {
    return Lanes(_mm_mul_ps(a.v, b.v));
}
#else
struct Lanes {
    float v[LANES];
    Lanes() = default;
    Lanes(float f) : v{f, f, f, f} {}
    static Lanes load(const float* p) { return {p[0], p[1], p[2], p[3]}; }
    static Lanes of(float a, float b, float c, float d) { return {a, b, c, d}; }
    void store(float* p) const {
        for (int i = 0; i < LANES; ++i) p[i] = v[i];
    }
    Lanes(float a, float b, float c, float d) : v{a, b, c, d} {}
};
inline Lanes operator+(Lanes a, Lanes b) {
    return {a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]};
}
#endif

}  // namespace kestrune
