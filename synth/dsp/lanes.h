// Four single-precision lanes that follow the scalar arithmetic lane by lane, so that one unit's
// per-sample step can run four independent instances side by side with identical results.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>

#include "synth/core/build.h"
#define KESTRUNE_LANES_SSE 1
#endif

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr int LANES = 4;

// A mask lane for select: all bits set where on.
inline float maskLane(bool on) {
    return std::bit_cast<float>(on ? 0xFFFFFFFFu : 0u);
}

#if KESTRUNE_LANES_SSE
struct Lanes {
    __m128 v;
    Lanes() = default;
    Lanes(__m128 x) : v(x) {}
    Lanes(float f) : v(_mm_set1_ps(f)) {}  // broadcast, as scalar constants mix in
    static Lanes load(const float* p) { return _mm_loadu_ps(p); }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    // Lane access for setting up and reading back state; not for the per-sample work.
    float lane(int i) const { return v[i]; }
    void setLane(int i, float f) { v[i] = f; }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return _mm_add_ps(a.v, b.v);
}
inline Lanes operator-(Lanes a, Lanes b) {
    return _mm_sub_ps(a.v, b.v);
}
inline Lanes operator*(Lanes a, Lanes b) {
    return _mm_mul_ps(a.v, b.v);
}
inline Lanes operator/(Lanes a, Lanes b) {
    return _mm_div_ps(a.v, b.v);
}
// Masks for select.
inline Lanes lessThan(Lanes a, Lanes b) {
    return _mm_cmplt_ps(a.v, b.v);
}
inline Lanes lessEqual(Lanes a, Lanes b) {
    return _mm_cmple_ps(a.v, b.v);
}
// std::trunc lane by lane: below 2^23 in magnitude through the integers, with the sign kept
// (so -0.5 gives -0); anything larger is whole already, and NaN and infinities stay as they are.
inline Lanes truncate(Lanes a) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 whole = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(a.v)), _mm_and_ps(a.v, sign));
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, a.v), _mm_set1_ps(8388608.0f));
    return _mm_or_ps(_mm_and_ps(small, whole), _mm_andnot_ps(small, a.v));
}
// a in the lanes whose mask bits are all set, b in the others: a bit copy, no arithmetic.
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
    return _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v));
}
// Rows of four lanes become columns: lane j of a is then what lane 0 of row j was.
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}
// a with its sign bits flipped where signs has them set: exact negation, no arithmetic.
inline Lanes flipSigns(Lanes a, Lanes signs) {
    return _mm_xor_ps(a.v, _mm_and_ps(signs.v, _mm_set1_ps(-0.0f)));
}
// A mask of the lanes whose sign bit is set.
inline Lanes signMask(Lanes a) {
    return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a.v), 31));
}
// Two floats from a, then two from b.
// The pairs sit at float alignment only, so they move through memcpy: a double* there would be
// a misaligned access (the compiler still emits one 8-byte load or store per pair).
inline Lanes loadPairs(const float* a, const float* b) {
    double low;
    double high;
    std::memcpy(&low, a, sizeof low);
    std::memcpy(&high, b, sizeof high);
    return _mm_castpd_ps(_mm_set_pd(high, low));
}
inline void storePairs(Lanes l, float* a, float* b) {
    const __m128d pairs = _mm_castps_pd(l.v);
    const double low = _mm_cvtsd_f64(pairs);
    const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
    std::memcpy(a, &low, sizeof low);
    std::memcpy(b, &high, sizeof high);
}
// Stores a0 b0 a1 b1 a2 b2 a3 b3 at p.
inline void interleave(Lanes a, Lanes b, float* p) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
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
    float lane(int i) const { return v[i]; }
    void setLane(int i, float f) { v[i] = f; }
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
inline Lanes operator/(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return x / y; });
}
inline Lanes lessThan(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return maskLane(x < y); });
}
inline Lanes lessEqual(Lanes a, Lanes b) {
    return eachLane(a, b, [](float x, float y) { return maskLane(x <= y); });
}
inline Lanes truncate(Lanes a) {
    for (float& x : a.v) x = std::trunc(x);
    return a;
}
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
    for (int i = 0; i < LANES; ++i) {
        const uint32_t m = std::bit_cast<uint32_t>(mask.v[i]);
        a.v[i] = std::bit_cast<float>((m & std::bit_cast<uint32_t>(a.v[i])) |
                                      (~m & std::bit_cast<uint32_t>(b.v[i])));
    }
    return a;
}
inline Lanes flipSigns(Lanes a, Lanes signs) {
    for (int i = 0; i < LANES; ++i) {
        a.v[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(a.v[i]) ^
                                      (std::bit_cast<uint32_t>(signs.v[i]) & 0x80000000u));
    }
    return a;
}
inline Lanes signMask(Lanes a) {
    for (float& x : a.v) x = maskLane(std::signbit(x));
    return a;
}
inline Lanes loadPairs(const float* a, const float* b) {
    const float v[LANES] = {a[0], a[1], b[0], b[1]};
    return Lanes::load(v);
}
inline void storePairs(Lanes l, float* a, float* b) {
    a[0] = l.v[0];
    a[1] = l.v[1];
    b[0] = l.v[2];
    b[1] = l.v[3];
}
inline void interleave(Lanes a, Lanes b, float* p) {
    for (int i = 0; i < LANES; ++i) {
        p[2 * i] = a.v[i];
        p[2 * i + 1] = b.v[i];
    }
}
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    Lanes* rows[LANES] = {&a, &b, &c, &d};
    for (int i = 0; i < LANES; ++i) {
        for (int j = i + 1; j < LANES; ++j) {
            const float t = rows[i]->v[j];
            rows[i]->v[j] = rows[j]->v[i];
            rows[j]->v[i] = t;
        }
    }
}
#endif

// N registers of lanes whose operations interleave register by register, so that N independent
// recursions advance together rather than one after another.
template <int N>
struct Wide {
    Lanes q[N];
    Wide() = default;
    Wide(float f) {
        for (Lanes& l : q) l = f;
    }
    float lane(int i) const { return q[i / LANES].lane(i % LANES); }
    void setLane(int i, float f) { q[i / LANES].setLane(i % LANES, f); }
};
template <int N, class Op>
inline Wide<N> eachRegister(const Wide<N>& a, const Wide<N>& b, Op op) {
    Wide<N> r;
    for (int j = 0; j < N; ++j) r.q[j] = op(a.q[j], b.q[j]);
    return r;
}
template <int N>
inline Wide<N> operator+(const Wide<N>& a, const Wide<N>& b) {
    return eachRegister(a, b, [](Lanes x, Lanes y) { return x + y; });
}
template <int N>
inline Wide<N> operator-(const Wide<N>& a, const Wide<N>& b) {
    return eachRegister(a, b, [](Lanes x, Lanes y) { return x - y; });
}
template <int N>
inline Wide<N> operator*(const Wide<N>& a, const Wide<N>& b) {
    return eachRegister(a, b, [](Lanes x, Lanes y) { return x * y; });
}
template <int N>
inline Wide<N> select(const Wide<N>& mask, const Wide<N>& a, const Wide<N>& b) {
    Wide<N> r;
    for (int j = 0; j < N; ++j) r.q[j] = select(mask.q[j], a.q[j], b.q[j]);
    return r;
}
// Each lane limited to [-limit, limit] as the scalar bound of synth/dsp/filter.h; NaN passes.
inline Lanes bound(Lanes x, Lanes limit) {
    const Lanes low = Lanes(0.0f) - limit;
    x = select(lessThan(x, low), low, x);
    return select(lessThan(limit, x), limit, x);
}
template <int N>
inline Wide<N> bound(const Wide<N>& x, const Wide<N>& limit) {
    return eachRegister(x, limit, [](Lanes a, Lanes l) { return bound(a, l); });
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
