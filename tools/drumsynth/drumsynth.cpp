// drumsynth: makes the 80 drum-pad samples of the five built-in kits.
//
// Every sound is synthesised here from oscillators, noise and filters, with a fixed random seed
// per pad, so the same program always writes the same files. Usage:
//
//     drumsynth <output-folder>            writes kit<k>_<pad>_<name>.wav for every pad
//     drumsynth --report <output-folder>   also prints, per file, its length, peak and how its
//                                          energy splits between lows, mids and highs
//
// The kits' formats: kits 0 and 1 mono 44100 Hz, kit 2 mono 22050 Hz, kits 3 and 4 stereo
// 44100 Hz, all 16-bit PCM. Each kit is normalised to one loudness (short-window RMS).
// Plain C++17 without JUCE so that it builds in a second as a host tool.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Every phase accumulator in this file advances by twoPi * f / sr per sample and is never wrapped
// back into one cycle; std::sin takes the growing argument directly.
constexpr double twoPi = 6.283185307179586;

using Buf = std::vector<double>;

// A hit as one or two channel buffers. channelCount, fadeOutAndTrim, normalise and writeWav all
// treat an empty right as mono. When right is filled, those loops index it with left's indices, so
// both channels must have the same length; room builds them that way.
struct Sound
{
    Buf left, right; // right empty = mono
};

//==============================================================================
// Deterministic noise: xorshift32, uniform in [-1, 1).
struct Rng
{
    // Holds the xorshift state, which must never be zero: from zero every shift and xor gives zero
    // again, so the sequence would stop.
    uint32_t state;
    // Mixes the seed by a multiply and an add that wrap modulo 2^32, so nearby seeds such as 1, 2
    // and 3 start far apart. The rare case where the mix lands on zero is moved to 1.
    explicit Rng (uint32_t seed) : state (seed * 2654435761u + 0x9e3779b9u) { if (state == 0) state = 1; }

    // Three shift-xor steps give the next state; a nonzero state stays nonzero.
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Divides by 2^31 and subtracts one, so a state between 1 and 2^32 - 1 maps to just above
        // -1 up to just below 1.
        return (double) state / 2147483648.0 - 1.0;
    }
};

// RBJ biquads.
struct Biquad
{
    // Coefficients are already divided by a0, so the feedback terms appear as plain a1 and a2. z1
    // and z2 are the filter's memory. The default values pass the input through unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    // Keeps the corner between 10 Hz and 0.45 x the sample rate, below the Nyquist frequency, so
    // the cosine formulas stay valid. At 22050 Hz any request above 9922.5 Hz is lowered to that
    // value.
    static double clampFreq (double f, double sr) { return std::clamp (f, 10.0, sr * 0.45); }

    // Type 0 gives a low-pass, 1 a high-pass and any other value a band-pass with 0 dB at its
    // centre; q sets alpha. Example: a low-pass at f = sr/4 with q 0.707 gives w = pi/2, cos w = 0
    // and alpha ≈ 0.707, so a0 ≈ 1.707, b ≈ 0.293, 0.586, 0.293, a1 = 0 and a2 ≈ 0.172. The DC
    // gain is 1.172 / 1.172 = 1.
    static Biquad make (int type, double f, double q, double sr)
    {
        f = clampFreq (f, sr);
        const double w = twoPi * f / sr, cw = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        double nb0, nb1, nb2;
        if (type == 0) { nb0 = (1 - cw) / 2; nb1 = 1 - cw; nb2 = (1 - cw) / 2; }        // low-pass
        else if (type == 1) { nb0 = (1 + cw) / 2; nb1 = -(1 + cw); nb2 = (1 + cw) / 2; } // high-pass
        else { nb0 = alpha; nb1 = 0; nb2 = -alpha; }                                     // band-pass, 0 dB peak
        const double a0 = 1 + alpha;
        Biquad b;
        b.b0 = nb0 / a0; b.b1 = nb1 / a0; b.b2 = nb2 / a0;
        b.a1 = -2 * cw / a0; b.a2 = (1 - alpha) / a0;
        return b;
    }

    // Transposed direct form II. The output uses the old z1, and z1 is then rebuilt from the old
    // z2 before z2 is overwritten, so these three lines cannot be reordered.
    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Takes the buffer by value and returns it, so callers that move in avoid a copy. Each pass builds
// a new biquad with zero memory and runs the whole buffer through it, so identical sections are
// chained: two passes of a low-pass or high-pass give twice the slope. With passes 0 the input
// comes back unchanged.
Buf filtered (Buf x, int type, double f, double q, double sr, int passes = 1)
{
    for (int p = 0; p < passes; ++p)
    {
        auto bq = Biquad::make (type, f, q, sr);
        for (auto& s : x)
            s = bq.process (s);
    }
    return x;
}

// The low-pass and high-pass helpers fix q at 0.707, the flattest response without a peak at the
// corner.
Buf lowPass (Buf x, double f, double sr, int passes = 1) { return filtered (std::move (x), 0, f, 0.707, sr, passes); }
Buf highPass (Buf x, double f, double sr, int passes = 1) { return filtered (std::move (x), 1, f, 0.707, sr, passes); }
// The band-pass helper always runs a single pass.
Buf bandPass (Buf x, double f, double q, double sr) { return filtered (std::move (x), 2, f, q, sr); }

// Rounds to the nearest whole sample: 0.3 s at 22050 Hz gives 6615 samples, and 0.6 s at 44100 Hz
// gives 26460.
Buf zeros (double seconds, double sr) { return Buf ((size_t) std::lround (seconds * sr), 0.0); }

// Draws exactly n values from the shared generator. The order of noise calls inside an instrument
// therefore decides which values each part receives, and changing that order changes the written
// file even when no parameter changes.
Buf noise (size_t n, Rng& rng)
{
    Buf b (n);
    for (auto& s : b)
        s = rng.next();
    return b;
}

// Adds src into dst, starting offset samples later. It stops at the end of either buffer: dst
// never grows, and any part of src that would land past its end is dropped.
void addInto (Buf& dst, const Buf& src, double gain = 1.0, size_t offset = 0)
{
    for (size_t i = 0; i < src.size() && i + offset < dst.size(); ++i)
        dst[i + offset] += gain * src[i];
}

// Exponential decay with a short linear attack, so no sound starts with a step.
double envelope (double t, double decay, double attack = 0.0005, double hold = 0.0)
{
    // A linear ramp from 0 to 1 over the attack, then a flat level of 1 for the hold time.
    // Example: attack 0.0005, decay 0.25 and t = 0.2505 leave t - hold = 0.25, so the envelope is
    // exp(-1) ≈ 0.368.
    if (t < attack)
        return t / attack;
    t -= attack;
    if (t < hold)
        return 1.0;
    // After the hold, decay is the time constant of the exponential: each decay seconds the level
    // falls to about 37 %.
    return std::exp (-(t - hold) / decay);
}

// Dividing by tanh(drive) maps ±1 back to exactly ±1 while rounding off everything in between.
// Example: with drive 1.5, tanh(1.5) ≈ 0.905, so an input of 0.5 becomes tanh(0.75) / 0.905 ≈
// 0.70. A drive of zero or below returns early, which also avoids dividing by tanh(0) = 0.
void saturate (Buf& b, double drive)
{
    if (drive <= 0)
        return;
    const double norm = std::tanh (drive);
    for (auto& s : b)
        s = std::tanh (drive * s) / norm;
}

// Sum of square waves at inharmonic frequencies: the metallic core of hats and cymbals.
Buf metal (size_t n, const std::vector<double>& freqs, double sr, double detune = 1.0)
{
    // Each partial keeps its phase in cycles within [0, 1). The square wave is +1 on the first
    // half of the cycle and -1 on the second. detune scales every frequency at once.
    Buf b (n, 0.0);
    std::vector<double> phase (freqs.size(), 0.0);
    for (size_t i = 0; i < n; ++i)
    {
        double s = 0;
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            phase[k] += freqs[k] * detune / sr;
            phase[k] -= std::floor (phase[k]);
            s += phase[k] < 0.5 ? 1.0 : -1.0;
        }
        // Dividing by the number of partials keeps the sum within ±1.
        b[i] = s / (double) freqs.size();
    }
    return b;
}

//==============================================================================
// Instruments. Every one takes the sample rate and a seeded noise source.

struct KickParams
{
    // Frequencies are in Hz. sweep, decay and hold are in seconds, with sweep and decay used as
    // exponential time constants. click scales the noise burst and the step, and second scales the
    // shell mode.
    double fStart = 160, fEnd = 50, sweep = 0.03, decay = 0.25, hold = 0.0, click = 0.4, clickFreq = 3500,
           drive = 1.5, length = 0.6, second = 0.0; // second: a shell mode at 1.6 x the pitch (acoustic)
};

// The noise for the click is drawn and band-passed before the loop, so it is the first use of the
// pad's random sequence.
Buf kick (const KickParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    double phase = 0, phase2 = 0;
    auto clickNoise = bandPass (noise (b.size(), rng), p.clickFreq, 0.9, sr);
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // The pitch falls exponentially from fStart to fEnd with time constant sweep. With the
        // default values, at t = 0.03 s the pitch is 50 + 110 x e^-1 ≈ 90.5 Hz.
        const double f = p.fEnd + (p.fStart - p.fEnd) * std::exp (-t / p.sweep);
        phase += twoPi * f / sr;
        phase2 += twoPi * f * 1.6 / sr;
        const double body = std::sin (phase) * envelope (t, p.decay, 0.0008, p.hold);
        // The shell mode follows the body's pitch at 1.6 times its frequency. It decays in 0.35 of
        // the body's time and has no hold.
        const double shell = p.second * std::sin (phase2) * envelope (t, p.decay * 0.35, 0.0008);
        // Two parts make the click: band-passed noise dying in 4 ms, and a step dying in 1.5 ms.
        // The t > 0 test leaves the first sample without the step, so the first sample contains no
        // jump.
        const double click = p.click * (clickNoise[i] * 2.5 * std::exp (-t / 0.004) + 0.6 * std::exp (-t / 0.0015) * (t > 0 ? 1 : 0));
        b[i] = body + shell + click;
    }
    // The whole sum is saturated, so click, body and shell clip together and pick up shared
    // harmonics.
    saturate (b, p.drive);
    return b;
}

struct SubParams
{
    // glideFrom multiplies fBase at the start of the hit. glide, hold and decay are in seconds.
    double fBase = 45, glideFrom = 2.0, glide = 0.04, hold = 0.08, decay = 0.9, drive = 1.8, punch = 0.3, length = 2.4;
};

// A long sub-bass hit: a sine gliding down onto its pitch, saturated so that its harmonics carry
// on small speakers, with a short beater click.
Buf sub808 (const SubParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    double phase = 0;
    auto clickNoise = lowPass (noise (b.size(), rng), 2500, sr);
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // The pitch starts at glideFrom x fBase and settles on fBase. With the default values it
        // starts at 90 Hz and has fallen to about 61.6 Hz after 40 ms.
        const double f = p.fBase * (1.0 + (p.glideFrom - 1.0) * std::exp (-t / p.glide));
        phase += twoPi * f / sr;
        // The beater click is noise low-passed at 2.5 kHz that dies away in 6 ms, scaled by punch.
        b[i] = std::sin (phase) * envelope (t, p.decay, 0.002, p.hold)
             + p.punch * clickNoise[i] * std::exp (-t / 0.006);
    }
    saturate (b, p.drive);
    return b;
}

struct SnareParams
{
    // body1 and body2 are the two drum modes in Hz. noiseHp and noiseLp bound the band of the wire
    // noise. snap adds an extra quick burst of the same noise.
    double body1 = 185, body2 = 330, bodyDecay = 0.06, bodyLevel = 0.8, noiseLevel = 0.9, noiseDecay = 0.16,
           noiseHp = 1800, noiseLp = 9000, drive = 1.2, length = 0.5, snap = 0.0;
};

// A tuned drum body (two modes with a slight pitch drop) plus a burst of shaped noise for the wires.
Buf snare (const SnareParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    // The wire noise is high-passed twice at noiseHp, then low-passed once at noiseLp.
    auto wires = lowPass (highPass (noise (b.size(), rng), p.noiseHp, sr, 2), p.noiseLp, sr);
    double ph1 = 0, ph2 = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // Both modes start 25 % sharp and fall back with a 12 ms time constant. A body1 of 185 Hz,
        // for example, starts near 231 Hz.
        const double drop = 1.0 + 0.25 * std::exp (-t / 0.012);
        ph1 += twoPi * p.body1 * drop / sr;
        ph2 += twoPi * p.body2 * drop / sr;
        // The second mode is mixed at 0.55 of the first and decays in 0.7 of its time.
        const double body = p.bodyLevel * (std::sin (ph1) * envelope (t, p.bodyDecay) + 0.55 * std::sin (ph2) * envelope (t, p.bodyDecay * 0.7));
        // Snap reuses the same wire noise with an 8 ms decay and no attack ramp, which sharpens
        // the onset.
        const double snap = p.snap * wires[i] * std::exp (-t / 0.008);
        b[i] = body + p.noiseLevel * wires[i] * envelope (t, p.noiseDecay, 0.001) + snap;
    }
    saturate (b, p.drive);
    return b;
}

struct ClapParams
{
    // bursts is a double, but every loop truncates it to an int. spacing, tail and length are in
    // seconds.
    double centre = 1200, q = 1.4, spacing = 0.011, bursts = 4, tail = 0.14, length = 0.6, drive = 1.0, lowCut = 500;
};

// Several hands a few milliseconds apart: band-passed noise gated by repeated sharp bursts and
// a longer tail after the last one.
Buf clap (const ClapParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    // The noise is band-passed around centre, then high-passed at lowCut.
    auto n = highPass (bandPass (noise (b.size(), rng), p.centre, p.q, sr), p.lowCut, sr);
    const double last = (p.bursts - 1) * p.spacing;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        double env = 0;
        // Every burst except the last is a sharp 4.5 ms decay. Burst k starts at k x spacing x (1
        // + 0.13k), so the gaps widen. With the default values the bursts start at 0 ms, 12.43 ms
        // and 27.72 ms.
        for (int k = 0; k < (int) p.bursts; ++k)
        {
            const double tk = t - k * p.spacing * (1.0 + 0.13 * k);
            if (tk >= 0 && k < (int) p.bursts - 1)
                env = std::max (env, envelope (tk, 0.0045, 0.0003));
        }
        // The last hand starts on the same widening schedule, 3 x 0.011 x 1.39 ≈ 45.9 ms with the
        // default values, and carries the long tail instead of a short burst.
        const double tl = t - last * (1.0 + 0.13 * (p.bursts - 1)) / 1.0;
        if (tl >= 0)
            env = std::max (env, envelope (tl, p.tail, 0.0004));
        b[i] = n[i] * env * 3.0;
    }
    saturate (b, p.drive);
    return b;
}

struct HatParams
{
    // The inharmonic partials fed to metal for the metallic part, before detune is applied.
    std::vector<double> freqs { 317, 443, 587, 676, 811, 1033 };
    // metalMix blends the squares against noise, from 0 (all noise) to 1 (all squares). centre and
    // q set the band-pass, and hp sets the two-pass high-pass that follows it.
    double metalMix = 0.6, centre = 9000, q = 1.0, hp = 6500, decay = 0.05, length = 0.3, attack = 0.0004, detune = 1.0;
};

// Closed, open and pedal hats, cymbals: band-passed metallic squares mixed with noise.
Buf hat (const HatParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    auto m = metal (b.size(), p.freqs, sr, p.detune);
    auto n = noise (b.size(), rng);
    Buf x (b.size());
    for (size_t i = 0; i < b.size(); ++i)
        x[i] = p.metalMix * m[i] + (1 - p.metalMix) * n[i];
    // The mix is band-passed at centre, then high-passed twice at hp, which removes most body
    // below the sizzle.
    x = highPass (bandPass (std::move (x), p.centre, p.q, sr), p.hp, sr, 2);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = 3.0 * x[i] * envelope ((double) i / sr, p.decay, p.attack);
    return b;
}

struct CymbalParams
{
    // bell scales the three bell partials, and 0 leaves them out. wash blends noise against the
    // metallic squares. attackNoise scales the strike burst.
    double decay = 0.9, hp = 4500, centre = 8000, q = 0.6, bell = 0.0, bellFreq = 2900, bellDecay = 0.8, wash = 0.5, length = 2.3,
           attackNoise = 0.5;
};

// Two detuned metallic sets plus noise for the wash, optionally bell partials (ride), with a
// bright noisy strike at the start.
Buf cymbal (const CymbalParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    const std::vector<double> set1 { 293, 371, 467, 571, 689, 823, 1049, 1301 };
    auto m = metal (b.size(), set1, sr);
    // The second set uses the same partials 1.0713 times higher, so the two sets beat against each
    // other.
    auto m2 = metal (b.size(), set1, sr, 1.0713);
    // Two noise buffers are drawn in turn from the same generator: first the wash, then the
    // strike.
    auto n = noise (b.size(), rng);
    Buf x (b.size());
    for (size_t i = 0; i < b.size(); ++i)
        x[i] = (1 - p.wash) * 0.5 * (m[i] + m2[i]) + p.wash * n[i];
    x = highPass (bandPass (std::move (x), p.centre, p.q, sr), p.hp, sr, 2);
    auto strike = highPass (noise (b.size(), rng), 3000, sr);
    double bp1 = 0, bp2 = 0, bp3 = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        bp1 += twoPi * p.bellFreq / sr;
        bp2 += twoPi * p.bellFreq * 1.493 / sr;
        bp3 += twoPi * p.bellFreq * 2.117 / sr;
        // The bell partials sit at 1, 1.493 and 2.117 times bellFreq, with levels 1, 0.6 and 0.4,
        // and share one envelope.
        const double bell = p.bell * (std::sin (bp1) + 0.6 * std::sin (bp2) + 0.4 * std::sin (bp3)) * envelope (t, p.bellDecay, 0.0005);
        // The strike is noise high-passed at 3 kHz that dies away in 20 ms. No saturation follows,
        // so cymbals are the only metallic sounds here that keep a plain sum.
        b[i] = 2.5 * x[i] * envelope (t, p.decay, 0.001) + p.attackNoise * strike[i] * std::exp (-t / 0.02) + bell;
    }
    return b;
}

struct TomParams
{
    // bend is the starting pitch as a multiple of freq, and bendTime is the time constant of its
    // fall. noise scales the stick, and overtone scales the second mode.
    double freq = 110, bend = 1.5, bendTime = 0.04, decay = 0.25, noise = 0.2, drive = 1.1, length = 0.7, overtone = 0.35;
};

// A pitched drum: a sine bending down onto its pitch, a second mode for the shell and a
// little noise for the stick.
Buf tom (const TomParams& p, double sr, Rng& rng)
{
    auto b = zeros (p.length, sr);
    // The stick noise is band-passed at six times the drum's pitch, for example 660 Hz for a 110
    // Hz tom.
    auto stick = bandPass (noise (b.size(), rng), p.freq * 6, 0.8, sr);
    double ph = 0, ph2 = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // The pitch starts at bend x freq and falls to freq. With the default values, a 110 Hz tom
        // starts at 165 Hz.
        const double f = p.freq * (1.0 + (p.bend - 1.0) * std::exp (-t / p.bendTime));
        ph += twoPi * f / sr;
        ph2 += twoPi * f * 1.52 / sr;
        // The shell mode at 1.52 times the pitch decays in 0.4 of the body's time. The stick dies
        // away in 12 ms.
        b[i] = std::sin (ph) * envelope (t, p.decay, 0.0008) + p.overtone * std::sin (ph2) * envelope (t, p.decay * 0.4, 0.0008)
             + p.noise * stick[i] * std::exp (-t / 0.012) * 2.0;
    }
    saturate (b, p.drive);
    return b;
}

// Two square tones through a band-pass, a sharp first decay and a slower ring.
Buf cowbell (double f1, double f2, double decay, double sr, Rng&)
{
    // A fixed half-second buffer. fadeOutAndTrim shortens it later.
    auto b = zeros (0.5, sr);
    auto m = metal (b.size(), { f1, f2 }, sr);
    // The band-pass sits at 0.9 x (f1 + f2): for 571 and 853 Hz that is about 1282 Hz, with q 2.2.
    m = bandPass (std::move (m), (f1 + f2) * 0.9, 2.2, sr);
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // The sum of a 12 ms transient at 0.65 and the longer ring at 0.5 gives a peak of 1.15
        // before the gain of 3.
        b[i] = 3.0 * m[i] * (0.65 * std::exp (-t / 0.012) + 0.5 * envelope (t, decay, 0.0005));
    }
    return b;
}

// A stick on the rim: a high and a mid ping with a tick of noise, all over in a few tens of ms.
Buf rim (double bright, double sr, Rng& rng)
{
    auto b = zeros (0.3, sr);
    auto tick = highPass (noise (b.size(), rng), 2500, sr);
    double p1 = 0, p2 = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // bright scales the high ping and the final band-pass together. The 480 Hz ping stays
        // fixed.
        p1 += twoPi * 1750 * bright / sr;
        p2 += twoPi * 480 / sr;
        b[i] = std::sin (p1) * std::exp (-t / 0.01) + 0.7 * std::sin (p2) * std::exp (-t / 0.018) + 0.6 * tick[i] * std::exp (-t / 0.003);
    }
    // The final band-pass sits at 1500 x bright Hz with a wide q of 0.6, which shapes all three
    // parts at once.
    return bandPass (std::move (b), 1500 * bright, 0.6, sr);
}

// Shaken seeds: high-passed noise with a soft attack and a short decay.
Buf maraca (double decay, double sr, Rng& rng)
{
    auto b = zeros (0.3, sr);
    // The noise is high-passed twice at 4.5 kHz, leaving only the hiss of the seeds.
    auto n = highPass (noise (b.size(), rng), 4500, sr, 2);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = 2.0 * n[i] * envelope ((double) i / sr, decay, 0.008);
    return b;
}

// Jingles: high metallic partials and noise, rattling (amplitude-modulated) as they decay.
Buf tambourine (double sr, Rng& rng)
{
    auto b = zeros (0.55, sr);
    // The jingles use high fixed partials, and the noise draw follows them.
    auto m = metal (b.size(), { 5230, 6310, 7140, 7950, 9020 }, sr);
    auto n = noise (b.size(), rng);
    Buf x (b.size());
    for (size_t i = 0; i < b.size(); ++i)
        x[i] = 0.5 * m[i] + 0.5 * n[i];
    x = highPass (bandPass (std::move (x), 8000, 1.2, sr), 4000, sr, 2);
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        // The rattle swings the level between 0.2 and 1.0 at 23 Hz.
        const double rattle = 0.6 + 0.4 * std::sin (twoPi * 23.0 * t);
        b[i] = 3.0 * x[i] * envelope (t, 0.13, 0.001) * rattle;
    }
    return b;
}

// Two hardwood sticks: a short, nearly pure high tone.
Buf claves (double freq, double sr, Rng&)
{
    auto b = zeros (0.3, sr);
    // ph2 drives an inharmonic partial at 2.71 times the pitch.
    double ph = 0, ph2 = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const double t = (double) i / sr;
        ph += twoPi * freq / sr;
        ph2 += twoPi * freq * 2.71 / sr;
        // The partial is mixed at 0.15 and dies away in 8 ms, so only the attack is coloured and
        // the tone left afterwards is almost a pure sine.
        b[i] = std::sin (ph) * envelope (t, 0.03, 0.0003) + 0.15 * std::sin (ph2) * std::exp (-t / 0.008);
    }
    return b;
}

//==============================================================================
// Kit characters, applied after the instrument.

// Hard: a high shelf-like lift and a harder edge.
Buf brighten (Buf x, double amount, double sr)
{
    // x is passed to highPass by copy, not moved, because the loop below still needs the
    // unfiltered samples.
    auto highs = highPass (x, 3000, sr);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += amount * highs[i];
    return x;
}

// Warm and dusty: band-limited, tape-like saturation, coarser resolution, a faint crackle and hiss.
Buf vintage (Buf x, double sr, Rng& rng)
{
    // The sound is low-passed twice at 6.5 kHz for the dull top. The 35 Hz high-pass then removes
    // rumble and any DC offset before saturation.
    x = highPass (lowPass (std::move (x), 6500, sr, 2), 35, sr);
    for (auto& s : x)
        s = std::tanh (1.6 * s) / std::tanh (1.6);
    // The peak starts at a tiny value instead of zero, so a silent buffer does not divide by zero
    // below.
    double peak = 1e-9;
    for (auto s : x)
        peak = std::max (peak, std::abs (s));
    // The hiss is drawn from the same generator that the instrument used, so it continues the
    // pad's random sequence.
    auto hiss = lowPass (noise (x.size(), rng), 5000, sr);
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Scaling to a peak of 1 first makes the 12-bit steps relative to the full range.
        double s = x[i] / peak;
        // Steps of 1/2048 leave 4097 levels between -1 and +1.
        s = std::round (s * 2048.0) / 2048.0; // 12-bit
        // Each sample draws one value, and about 0.035 % of them exceed 0.9993: near 7.7 clicks
        // per second at 22050 Hz. A second draw sets the click's sign and size, up to ±0.04. The
        // number of draws therefore depends on the random values themselves.
        const double crackle = (rng.next() > 0.9993) ? 0.04 * rng.next() : 0.0;
        x[i] = s + 0.004 * hiss[i] + crackle;
    }
    return x;
}

// Stereo room for the acoustic kit: a pan position and a few early reflections that differ
// left and right, then a short diffuse tail.
Sound room (const Buf& dry, double pan, double amount, double sr, double tailSeconds = 0.25)
{
    // 50 ms of extra room, so the latest reflection at 40.9 ms still fits. The comb tails also
    // ring into this space.
    const size_t extra = (size_t) (0.05 * sr);
    Sound s;
    // The pan runs from -1 (left) to +1 (right) and maps to an angle from 0 to pi/2.
    const double angle = (pan + 1) * 0.25 * 3.141592653589793;
    // A constant-power law scaled by √2: the centre gives 1.0 on both sides, and pan -1 gives
    // 1.414 left and 0 right. At pan 0.45 the gains are about 0.59 left and 1.28 right.
    const double gl = std::cos (angle) * 1.41421356, gr = std::sin (angle) * 1.41421356;
    s.left.assign (dry.size() + extra, 0.0);
    s.right.assign (dry.size() + extra, 0.0);
    addInto (s.left, dry, gl);
    addInto (s.right, dry, gr);

    // The reflections and tail use a copy low-passed at 4.5 kHz, so the room is darker than the
    // direct sound.
    const auto darker = lowPass (dry, 4500, sr);
    // Each tap is a delay in seconds and a gain. The left and right times differ so that the two
    // channels do not match.
    const double tapsL[][2] = { { 0.0071, 0.30 }, { 0.0163, 0.22 }, { 0.0231, 0.15 }, { 0.0347, 0.10 } };
    const double tapsR[][2] = { { 0.0089, 0.28 }, { 0.0137, 0.21 }, { 0.0271, 0.14 }, { 0.0409, 0.09 } };
    for (auto& t : tapsL)
        addInto (s.left, darker, amount * t[1], (size_t) (t[0] * sr));
    for (auto& t : tapsR)
        addInto (s.right, darker, amount * t[1], (size_t) (t[0] * sr));

    // Diffuse tail: two feedback combs per side at different lengths.
    auto comb = [&] (Buf& out, double delaySec, double fb)
    {
        // At least one sample of delay, so the circular line is never empty.
        const size_t d = std::max<size_t> (1, (size_t) (delaySec * sr));
        Buf line (d, 0.0);
        size_t w = 0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            // Past the end of the dry sound the input is zero, but the loop runs over the whole
            // output length, so the tail keeps ringing into the extra space.
            const double in = i < darker.size() ? darker[i] : 0.0;
            // The value read at w was written d samples earlier: w walks round the line, wrapping
            // at d.
            const double y = line[w];
            line[w] = in + fb * y;
            w = (w + 1) % d;
            out[i] += amount * 0.08 * y;
        }
    };
    // 6.9 is close to ln 1000, so after tailSeconds the repeats of the 29.7 ms comb have fallen
    // about 60 dB. With a tail of 0.25 s, fb = exp(-0.82) ≈ 0.44. All four combs share this value.
    const double fb = std::exp (-6.9 * 0.0297 / tailSeconds);
    comb (s.left, 0.0297, fb);
    comb (s.left, 0.0371, fb);
    comb (s.right, 0.0313, fb);
    comb (s.right, 0.0419, fb);
    return s;
}

// Electronic width: a pan position, a small left/right time offset on the bright parts and an
// optional longer stereo reverb (for claps and snares).
Sound houseStereo (const Buf& dry, double pan, double width, double reverb, double sr)
{
    // The room is built with a 0.6 s tail and reverb as its amount. A reverb of 0 leaves only the
    // panned dry sound, still 50 ms longer than the input.
    Sound s = room (dry, pan, reverb, sr, 0.6);
    if (width > 0)
    {
        // A side signal from the highs against a copy of themselves 0.6 ms later: it widens the
        // image and cancels when the two channels are summed to mono.
        const size_t haas = (size_t) (0.0006 * sr);
        auto highs = highPass (dry, 2500, sr);
        Buf side (highs.size() + haas, 0.0);
        // The side signal is half the delayed highs minus half the undelayed highs, each scaled by
        // width.
        addInto (side, highs, 0.5 * width, haas);
        addInto (side, highs, -0.5 * width, 0);
        // The side is added to the left and subtracted from the right, so L + R contains none of
        // it. Its extra haas samples fit inside the room's 50 ms margin.
        addInto (s.left, side, 1.0);
        addInto (s.right, side, -1.0);
    }
    return s;
}

//==============================================================================
// Finishing: trim to the sounding part, fade out, normalise loudness, write.

size_t channelCount (const Sound& s) { return s.right.empty() ? 1 : 2; }

void fadeOutAndTrim (Sound& s, double sr, double minSeconds, double maxSeconds)
{
    // Resizes both channels together, so they stay the same length. Growing pads with zeros.
    auto trim = [&] (size_t n)
    {
        s.left.resize (n, 0.0);
        if (! s.right.empty())
            s.right.resize (n, 0.0);
    };
    // Drop the tail once it stays below -70 dB of the peak.
    double peak = 1e-12;
    for (auto v : s.left) peak = std::max (peak, std::abs (v));
    for (auto v : s.right) peak = std::max (peak, std::abs (v));
    size_t lastLoud = 0;
    for (size_t i = 0; i < s.left.size(); ++i)
        if (std::abs (s.left[i]) > peak * 3.2e-4 || (! s.right.empty() && std::abs (s.right[i]) > peak * 3.2e-4))
            lastLoud = i;
    // The cut comes 10 ms after the last loud sample, kept between minSeconds and maxSeconds. A
    // hit shorter than minSeconds is padded with silence up to it.
    size_t n = std::clamp<size_t> (lastLoud + (size_t) (0.01 * sr), (size_t) (minSeconds * sr), (size_t) (maxSeconds * sr));
    trim (n);
    // The fade covers a quarter of the length, but no more than 30 ms (1323 samples at 44100 Hz).
    const size_t fade = std::min<size_t> (n / 4, (size_t) (0.03 * sr));
    for (size_t i = 0; i < fade; ++i)
    {
        // Counted from the end: i = 0 is the last sample and gets gain 0, and the gain rises
        // linearly towards the start of the fade.
        const double g = (double) i / (double) fade;
        s.left[n - 1 - i] *= g;
        if (! s.right.empty())
            s.right[n - 1 - i] *= g;
    }
}

// Loudness as the largest RMS over 30 ms windows (all channels together): what the ear takes
// from a drum hit is its loudest moment, not its average over a long tail.
double shortTermLoudness (const Sound& s, double sr)
{
    // A 30 ms window is 1323 samples at 44100 Hz and 661 at 22050 Hz.
    const size_t win = (size_t) (0.03 * sr);
    double best = 0, sum = 0;
    const size_t n = s.left.size();
    auto energy = [&] (size_t i) { return s.left[i] * s.left[i] + (s.right.empty() ? 0.0 : s.right[i] * s.right[i]); };
    for (size_t i = 0; i < n; ++i)
    {
        // A running sum: the newest sample's energy is added, and once the window is full the
        // sample leaving it is subtracted.
        sum += energy (i);
        if (i >= win)
            sum -= energy (i - win);
        best = std::max (best, sum);
    }
    // Divided by the full window length times the channel count, even for a sound shorter than the
    // window. The max with zero keeps rounding drift in the running sum from making the value
    // negative.
    return std::sqrt (std::max (0.0, best) / (double) (win * channelCount (s)));
}

// Brings the sound to the kit's loudness. Spiky sounds (hats, shakers) would pass the ceiling
// first: their few loudest peaks are rounded off by a soft knee instead, by at most 6 dB, so
// they sit as loud as the rest of the kit without clipping.
void normalise (Sound& s, double sr, double targetRms, double ceiling = 0.94)
{
    // The peak over both channels limits how far the gain may push.
    double peak = 1e-12;
    for (auto v : s.left) peak = std::max (peak, std::abs (v));
    for (auto v : s.right) peak = std::max (peak, std::abs (v));

    // Below 0.6 x ceiling (0.564 by default) samples pass unchanged.
    const double knee = 0.6 * ceiling;
    auto apply = [&] (double g)
    {
        for (auto* ch : { &s.left, &s.right })
            for (auto& v : *ch)
            {
                const double x = std::abs (v * g);
                // Above the knee, tanh bends the level towards the ceiling without ever reaching
                // it. Example: 1.5 becomes 0.564 + 0.376 x tanh(2.49) ≈ 0.935.
                const double y = x <= knee ? x : knee + (ceiling - knee) * std::tanh ((x - knee) / (ceiling - knee));
                v = v < 0 ? -y : y;
            }
    };

    // The gain reaches the target loudness, but it is capped so that the largest peak is pushed no
    // further than twice the ceiling. Example: target 0.30, loudness 0.10 and peak 0.5 give
    // min(3.0, 3.76) = 3.
    const double g = std::min (targetRms / std::max (1e-9, shortTermLoudness (s, sr)), 2.0 * ceiling / peak);
    apply (g);
    // The knee takes a little loudness off; one more pass at the corrected gain settles it.
    const double loud = shortTermLoudness (s, sr);
    double newPeak = 1e-12;
    for (auto v : s.left) newPeak = std::max (newPeak, std::abs (v));
    for (auto v : s.right) newPeak = std::max (newPeak, std::abs (v));
    // The correction is applied only when below 1, so this pass can lower the level but never
    // raise it. Since the knee keeps every sample below the ceiling, ceiling / newPeak is above 1,
    // and only excess loudness triggers the correction.
    const double correction = std::min (targetRms / std::max (1e-9, loud), ceiling / newPeak);
    if (correction < 1.0)
        for (auto* ch : { &s.left, &s.right })
            for (auto& v : *ch)
                v *= correction;
}

// Appends the lowest bytes bytes of v, least significant first, as the WAV header needs. It is
// called with 2 and with 4.
void put16 (std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) ((v >> (8 * i)) & 0xff));
}

bool writeWav (const std::string& path, const Sound& s, int sampleRate)
{
    // Each frame holds one 16-bit sample per channel, so the data size is frames x channels x 2
    // bytes.
    const uint32_t ch = (uint32_t) channelCount (s), frames = (uint32_t) s.left.size(), dataBytes = frames * ch * 2;
    std::vector<uint8_t> out;
    out.reserve (44 + dataBytes);
    out.insert (out.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size counts everything after this field: the 36 bytes of header that remain plus
    // the data.
    put16 (out, 36 + dataBytes, 4);
    out.insert (out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put16 (out, 16, 4);
    put16 (out, 1, 2); // PCM
    put16 (out, ch, 2);
    put16 (out, (uint32_t) sampleRate, 4);
    // The byte rate and block alignment follow from 16-bit samples. Stereo at 44100 Hz gives
    // 176400 bytes per second and 4 bytes per frame.
    put16 (out, (uint32_t) sampleRate * ch * 2, 4);
    put16 (out, ch * 2, 2);
    put16 (out, 16, 2);
    out.insert (out.end(), { 'd', 'a', 't', 'a' });
    put16 (out, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < ch; ++c)
        {
            // Channels are interleaved frame by frame, left first.
            const double v = (c == 0 ? s.left[i] : s.right[i]);
            // Scaled by 32767 and rounded, then clamped so that samples beyond ±1 become the int16
            // limits instead of wrapping.
            const long q = std::clamp (std::lround (v * 32767.0), -32768L, 32767L);
            // The casts keep the value's two's-complement bit pattern in the low 16 bits.
            put16 (out, (uint32_t) (uint16_t) (int16_t) q, 2);
        }

    // Write beside the target, then rename over it, so a failed run leaves no half file.
    const std::string temp = path + ".part";
    // The whole file is built in memory first, then written to a .part file in the same folder.
    FILE* f = std::fopen (temp.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose (f) == 0;
    // A short write, a failed close or a failed rename all count as failure and remove the
    // temporary file.
    if (! (ok && closed) || std::rename (temp.c_str(), path.c_str()) != 0)
    {
        std::remove (temp.c_str());
        return false;
    }
    return true;
}

//==============================================================================
// The kits.

struct Pad
{
    // The name part of the output file, placed after the kit and pad numbers.
    const char* file;
    // Builds the pad's sound from the sample rate and the pad's own seeded generator.
    std::function<Sound (double sr, Rng& rng)> make;
    // The longest length fadeOutAndTrim may keep. Every pad listed here keeps the default.
    double maxSeconds = 2.5;
};

// The buffer becomes the left channel, and the empty right marks the sound as mono.
Sound mono (Buf b) { return Sound { std::move (b), {} }; }

std::vector<Pad> hardTrap()
{
    // Hard and bright: clipped kicks, crisp hats with a lift above 3 kHz, long 808 subs.
    auto hard = [] (Buf b, double sr) { return mono (brighten (std::move (b), 0.6, sr)); };
    // A pad's position in this list becomes its two-digit number in the file name and part of its
    // random seed. Reordering pads renames the files and changes the sound of every pad that
    // moves. The two 808 pads skip the brightening.
    return {
        { "hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.035; p.centre = 10000; return hard (hat (p, sr, r), sr); } },
        { "hat_2", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.022; p.centre = 11500; p.metalMix = 0.4; p.detune = 1.08; return hard (hat (p, sr, r), sr); } },
        { "open_hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.28; p.centre = 9500; p.length = 0.9; return hard (hat (p, sr, r), sr); } },
        { "cymbal", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 0.7; p.hp = 5000; return hard (cymbal (p, sr, r), sr); } },
        { "cymbal_2", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 0.45; p.centre = 10000; p.bell = 0.25; p.bellFreq = 3300; p.bellDecay = 0.5; p.wash = 0.3; return hard (cymbal (p, sr, r), sr); } },
        { "cowbell", [=] (double sr, Rng& r) { return hard (cowbell (571, 853, 0.11, sr, r), sr); } },
        { "rim", [=] (double sr, Rng& r) { return hard (rim (1.15, sr, r), sr); } },
        { "low_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 92; p.decay = 0.32; p.drive = 2.0; return hard (tom (p, sr, r), sr); } },
        { "clap", [=] (double sr, Rng& r) { ClapParams p; p.centre = 1400; p.drive = 1.8; return hard (clap (p, sr, r), sr); } },
        { "clap_2", [=] (double sr, Rng& r) { ClapParams p; p.centre = 1800; p.q = 1.0; p.bursts = 3; p.spacing = 0.008; p.tail = 0.09; p.drive = 2.5; return hard (clap (p, sr, r), sr); } },
        { "snare", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 210; p.body2 = 370; p.drive = 2.4; p.noiseDecay = 0.12; p.snap = 0.5; return hard (snare (p, sr, r), sr); } },
        { "snare_2", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 240; p.body2 = 420; p.bodyDecay = 0.04; p.noiseHp = 3000; p.noiseDecay = 0.09; p.drive = 3.0; p.snap = 0.8; return hard (snare (p, sr, r), sr); } },
        { "kick", [=] (double sr, Rng& r) { KickParams p; p.fStart = 190; p.fEnd = 52; p.decay = 0.28; p.drive = 3.0; p.click = 0.6; return hard (kick (p, sr, r), sr); } },
        { "kick_2", [=] (double sr, Rng& r) { KickParams p; p.fStart = 240; p.fEnd = 46; p.sweep = 0.02; p.decay = 0.2; p.hold = 0.03; p.drive = 4.0; p.click = 0.8; p.clickFreq = 5000; return hard (kick (p, sr, r), sr); } },
        { "808", [=] (double sr, Rng& r) { SubParams p; p.fBase = 49; p.decay = 0.8; p.drive = 2.5; p.punch = 0.4; return mono (sub808 (p, sr, r)); } },
        { "808_sub", [=] (double sr, Rng& r) { SubParams p; p.fBase = 41; p.glideFrom = 1.4; p.decay = 1.1; p.hold = 0.12; p.drive = 1.2; p.punch = 0.15; p.length = 2.5; return mono (sub808 (p, sr, r)); } },
    };
}

std::vector<Pad> bounce()
{
    // Rounder and punchier: short firm kicks with a mid thump, softer tops (low-passed), less clipping.
    auto round = [] (Buf b, double sr) { return mono (lowPass (std::move (b), 9000, sr)); };
    // Every pad except the 808s passes through the 9 kHz low-pass.
    return {
        { "hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.045; p.centre = 8000; p.q = 0.8; return round (hat (p, sr, r), sr); } },
        { "open_hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.22; p.centre = 8000; p.length = 0.8; p.attack = 0.002; return round (hat (p, sr, r), sr); } },
        { "cymbal", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 0.8; p.centre = 7000; p.hp = 4000; return round (cymbal (p, sr, r), sr); } },
        { "808_round", [=] (double sr, Rng& r) { SubParams p; p.fBase = 52; p.glideFrom = 1.6; p.decay = 0.55; p.drive = 1.0; p.punch = 0.2; p.length = 1.8; return mono (sub808 (p, sr, r)); } },
        { "low_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 98; p.decay = 0.3; return round (tom (p, sr, r), sr); } },
        { "high_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 172; p.decay = 0.22; return round (tom (p, sr, r), sr); } },
        { "tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 131; p.decay = 0.26; return round (tom (p, sr, r), sr); } },
        { "clap_2", [=] (double sr, Rng& r) { ClapParams p; p.centre = 1000; p.q = 1.8; p.tail = 0.18; return round (clap (p, sr, r), sr); } },
        { "snare", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 190; p.bodyLevel = 1.1; p.bodyDecay = 0.08; p.noiseDecay = 0.13; p.noiseLp = 7000; return round (snare (p, sr, r), sr); } },
        { "snare_2", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 165; p.body2 = 290; p.bodyLevel = 1.2; p.noiseLevel = 0.6; p.noiseDecay = 0.1; return round (snare (p, sr, r), sr); } },
        { "snare_3", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 225; p.body2 = 400; p.noiseDecay = 0.2; p.noiseHp = 1200; p.drive = 1.5; return round (snare (p, sr, r), sr); } },
        { "clap", [=] (double sr, Rng& r) { ClapParams p; p.centre = 1250; return round (clap (p, sr, r), sr); } },
        { "kick", [=] (double sr, Rng& r) { KickParams p; p.fStart = 150; p.fEnd = 58; p.sweep = 0.035; p.decay = 0.18; p.hold = 0.04; p.drive = 1.6; p.click = 0.3; p.clickFreq = 2000; return round (kick (p, sr, r), sr); } },
        { "kick_2", [=] (double sr, Rng& r) { KickParams p; p.fStart = 130; p.fEnd = 62; p.sweep = 0.05; p.decay = 0.15; p.hold = 0.05; p.drive = 2.0; p.click = 0.25; p.clickFreq = 1500; return round (kick (p, sr, r), sr); } },
        { "808_long", [=] (double sr, Rng& r) { SubParams p; p.fBase = 46; p.decay = 1.2; p.hold = 0.15; p.drive = 1.3; p.length = 2.5; return mono (sub808 (p, sr, r)); } },
        { "808_punch", [=] (double sr, Rng& r) { SubParams p; p.fBase = 50; p.glideFrom = 3.0; p.glide = 0.025; p.decay = 0.5; p.drive = 2.2; p.punch = 0.6; p.length = 1.6; return mono (sub808 (p, sr, r)); } },
    };
}

std::vector<Pad> soulfulVintage()
{
    // Warm and dusty: everything through the vintage chain (band-limited, saturated, 12-bit, crackle).
    auto dusty = [] (Buf b, double sr, Rng& r) { return mono (vintage (std::move (b), sr, r)); };
    // This kit is written at 22050 Hz, so any filter set above 9922.5 Hz here is lowered by
    // clampFreq.
    return {
        { "hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.05; p.centre = 7000; p.hp = 4500; return dusty (hat (p, sr, r), sr, r); } },
        { "hat_2", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.03; p.centre = 7500; p.hp = 5000; p.metalMix = 0.3; return dusty (hat (p, sr, r), sr, r); } },
        { "open_hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.25; p.centre = 7000; p.hp = 4500; p.length = 0.8; return dusty (hat (p, sr, r), sr, r); } },
        { "cymbal", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 0.8; p.centre = 6500; p.hp = 3500; return dusty (cymbal (p, sr, r), sr, r); } },
        { "maraca", [=] (double sr, Rng& r) { return dusty (maraca (0.05, sr, r), sr, r); } },
        { "high_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 160; p.decay = 0.2; p.bend = 1.3; return dusty (tom (p, sr, r), sr, r); } },
        { "low_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 95; p.decay = 0.28; p.bend = 1.3; return dusty (tom (p, sr, r), sr, r); } },
        { "clap", [=] (double sr, Rng& r) { ClapParams p; p.centre = 1100; p.tail = 0.16; return dusty (clap (p, sr, r), sr, r); } },
        { "clap_2", [=] (double sr, Rng& r) { ClapParams p; p.centre = 900; p.bursts = 5; p.spacing = 0.009; p.tail = 0.2; return dusty (clap (p, sr, r), sr, r); } },
        { "snare", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 180; p.noiseLp = 6000; p.noiseDecay = 0.15; return dusty (snare (p, sr, r), sr, r); } },
        { "snare_2", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 205; p.body2 = 350; p.noiseHp = 1200; p.noiseDecay = 0.11; p.bodyLevel = 1.0; return dusty (snare (p, sr, r), sr, r); } },
        { "snare_3", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 160; p.bodyDecay = 0.09; p.noiseDecay = 0.22; p.noiseLevel = 0.7; return dusty (snare (p, sr, r), sr, r); } },
        { "kick", [=] (double sr, Rng& r) { KickParams p; p.fStart = 140; p.fEnd = 55; p.decay = 0.22; p.click = 0.3; p.clickFreq = 2000; return dusty (kick (p, sr, r), sr, r); } },
        { "kick_2", [=] (double sr, Rng& r) { KickParams p; p.fStart = 120; p.fEnd = 60; p.decay = 0.16; p.second = 0.3; p.click = 0.4; p.clickFreq = 1500; return dusty (kick (p, sr, r), sr, r); } },
        { "kick_3", [=] (double sr, Rng& r) { KickParams p; p.fStart = 170; p.fEnd = 48; p.decay = 0.3; p.hold = 0.02; p.drive = 2.0; p.click = 0.2; return dusty (kick (p, sr, r), sr, r); } },
        { "808", [=] (double sr, Rng& r) { SubParams p; p.fBase = 47; p.decay = 0.9; p.drive = 1.5; return dusty (sub808 (p, sr, r), sr, r); } },
    };
}

std::vector<Pad> funk()
{
    // Dry acoustic-style kit in a small room: modal kicks with a beater, wire-buzz snare, toms
    // spread left to right, each pad placed in the stereo field with its own early reflections.
    auto placed = [] (Buf b, double pan, double sr, double amount = 0.6) { return room (b, pan, amount, sr); };
    return {
        { "perc_1", [=] (double sr, Rng& r) { return placed (tambourine (sr, r), 0.45, sr); } },
        { "perc_2", [=] (double sr, Rng& r) { return placed (cowbell (587, 881, 0.09, sr, r), -0.35, sr); } },
        { "perc_3", [=] (double sr, Rng& r) { return placed (maraca (0.045, sr, r), 0.5, sr); } },
        { "perc_4", [=] (double sr, Rng& r) { return placed (claves (2450, sr, r), -0.5, sr); } },
        { "hi_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 190; p.bend = 1.15; p.decay = 0.3; p.noise = 0.35; p.overtone = 0.5; return placed (tom (p, sr, r), -0.3, sr); } },
        { "mid_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 145; p.bend = 1.15; p.decay = 0.35; p.noise = 0.35; p.overtone = 0.5; return placed (tom (p, sr, r), 0.0, sr); } },
        { "lo_tom", [=] (double sr, Rng& r) { TomParams p; p.freq = 104; p.bend = 1.15; p.decay = 0.42; p.noise = 0.35; p.overtone = 0.5; return placed (tom (p, sr, r), 0.35, sr); } },
        { "crash", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 0.9; p.wash = 0.55; p.attackNoise = 0.7; return placed (cymbal (p, sr, r), -0.45, sr, 0.4); } },
        { "kick_2", [=] (double sr, Rng& r) { KickParams p; p.fStart = 95; p.fEnd = 62; p.sweep = 0.02; p.decay = 0.12; p.second = 0.35; p.drive = 1.2; p.click = 0.5; p.clickFreq = 2500; return placed (kick (p, sr, r), 0.0, sr, 0.35); } },
        { "rim", [=] (double sr, Rng& r) { return placed (rim (0.95, sr, r), 0.1, sr); } },
        { "pedal_hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.02; p.centre = 6500; p.hp = 4000; p.attack = 0.004; p.metalMix = 0.7; return placed (hat (p, sr, r), 0.3, sr); } },
        { "ride", [=] (double sr, Rng& r) { CymbalParams p; p.decay = 1.1; p.wash = 0.2; p.bell = 0.35; p.bellFreq = 2650; p.bellDecay = 1.0; p.attackNoise = 0.3; return placed (cymbal (p, sr, r), 0.45, sr, 0.4); } },
        { "kick", [=] (double sr, Rng& r) { KickParams p; p.fStart = 110; p.fEnd = 57; p.sweep = 0.025; p.decay = 0.16; p.second = 0.25; p.drive = 1.1; p.click = 0.45; p.clickFreq = 3000; return placed (kick (p, sr, r), 0.0, sr, 0.35); } },
        { "snare", [=] (double sr, Rng& r) { SnareParams p; p.body1 = 200; p.body2 = 345; p.bodyDecay = 0.07; p.noiseDecay = 0.18; p.noiseHp = 1500; p.noiseLp = 11000; p.drive = 1.0; p.snap = 0.3; return placed (snare (p, sr, r), 0.05, sr); } },
        { "hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.04; p.centre = 8500; p.hp = 5500; p.metalMix = 0.7; return placed (hat (p, sr, r), 0.3, sr); } },
        { "open_hat", [=] (double sr, Rng& r) { HatParams p; p.decay = 0.3; p.centre = 8500; p.hp = 5500; p.length = 1.0; p.metalMix = 0.7; return placed (hat (p, sr, r), 0.3, sr); } },
    };
}

std::vector<Pad> deepHouse()
{
    // Classic electronic house drums: round sine kicks with a soft knock, airy hats, reverb-washed
    // clap and snare, a shimmering ride, with stereo width on the bright parts.
    return {
        { "perc_1", [] (double sr, Rng& r) { return houseStereo (tambourine (sr, r), 0.3, 0.4, 0.3, sr); } },
        { "perc_2", [] (double sr, Rng& r) { return houseStereo (cowbell (540, 812, 0.14, sr, r), -0.25, 0.2, 0.4, sr); } },
        { "perc_3", [] (double sr, Rng& r) { return houseStereo (maraca (0.06, sr, r), 0.4, 0.5, 0.2, sr); } },
        { "perc_4", [] (double sr, Rng& r) { return houseStereo (claves (2200, sr, r), -0.4, 0.0, 0.5, sr); } },
        { "hi_tom", [] (double sr, Rng& r) { TomParams p; p.freq = 210; p.bend = 1.8; p.bendTime = 0.06; p.decay = 0.25; p.noise = 0.05; p.overtone = 0.0; return houseStereo (tom (p, sr, r), -0.3, 0.0, 0.3, sr); } },
        { "mid_tom", [] (double sr, Rng& r) { TomParams p; p.freq = 150; p.bend = 1.8; p.bendTime = 0.06; p.decay = 0.3; p.noise = 0.05; p.overtone = 0.0; return houseStereo (tom (p, sr, r), 0.0, 0.0, 0.3, sr); } },
        { "lo_tom", [] (double sr, Rng& r) { TomParams p; p.freq = 108; p.bend = 1.8; p.bendTime = 0.06; p.decay = 0.36; p.noise = 0.05; p.overtone = 0.0; return houseStereo (tom (p, sr, r), 0.3, 0.0, 0.3, sr); } },
        { "crash", [] (double sr, Rng& r) { CymbalParams p; p.decay = 0.8; p.wash = 0.35; p.centre = 9000; p.hp = 5500; return houseStereo (cymbal (p, sr, r), -0.2, 0.5, 0.3, sr); } },
        { "kick_2", [] (double sr, Rng& r) { KickParams p; p.fStart = 200; p.fEnd = 52; p.sweep = 0.018; p.decay = 0.2; p.drive = 2.2; p.click = 0.35; p.clickFreq = 2200; return houseStereo (kick (p, sr, r), 0.0, 0.0, 0.0, sr); } },
        { "rim", [] (double sr, Rng& r) { return houseStereo (rim (1.05, sr, r), 0.15, 0.2, 0.6, sr); } },
        { "pedal_hat", [] (double sr, Rng& r) { HatParams p; p.decay = 0.018; p.centre = 9500; p.attack = 0.003; return houseStereo (hat (p, sr, r), 0.35, 0.4, 0.1, sr); } },
        { "ride", [] (double sr, Rng& r) { CymbalParams p; p.decay = 0.75; p.wash = 0.25; p.bell = 0.25; p.bellFreq = 3100; p.bellDecay = 0.6; p.centre = 9500; p.hp = 6000; return houseStereo (cymbal (p, sr, r), 0.35, 0.5, 0.3, sr); } },
        { "kick", [] (double sr, Rng& r) { KickParams p; p.fStart = 170; p.fEnd = 50; p.sweep = 0.03; p.decay = 0.35; p.drive = 1.4; p.click = 0.25; p.clickFreq = 1800; return houseStereo (kick (p, sr, r), 0.0, 0.0, 0.0, sr); } },
        { "snare", [] (double sr, Rng& r) { SnareParams p; p.body1 = 230; p.body2 = 410; p.bodyDecay = 0.05; p.noiseDecay = 0.14; p.noiseHp = 2500; p.drive = 1.3; return houseStereo (snare (p, sr, r), 0.0, 0.3, 1.4, sr); } },
        { "hat", [] (double sr, Rng& r) { HatParams p; p.decay = 0.04; p.centre = 10500; p.metalMix = 0.5; return houseStereo (hat (p, sr, r), 0.25, 0.5, 0.1, sr); } },
        { "open_hat", [] (double sr, Rng& r) { HatParams p; p.decay = 0.16; p.centre = 10500; p.metalMix = 0.5; p.length = 0.7; p.attack = 0.006; return houseStereo (hat (p, sr, r), 0.25, 0.5, 0.15, sr); } },
    };
}

struct Kit
{
    // The rate used both to render and in the WAV header.
    int sampleRate;
    // The short-term loudness that normalise brings every pad of the kit to.
    double targetRms;
    std::vector<Pad> pads;
};

// Band split of a sound's energy, for the report: below 150 Hz, 150 Hz to 5 kHz, above 5 kHz.
void bandSplit (const Sound& s, double sr, double& low, double& mid, double& high)
{
    // Only the left channel is measured, so for stereo kits the split describes the left side.
    auto energy = [] (const Buf& b) { double e = 0; for (auto v : b) e += v * v; return e; };
    // The tiny offset keeps a silent sound from dividing by zero.
    const double total = energy (s.left) + 1e-20;
    const double l = energy (lowPass (s.left, 150, sr, 2));
    // The high band is measured only above 11 kHz sample rates, which covers both rates used here.
    // At lower rates clampFreq would pull the 5 kHz corner down.
    const double h = sr > 11000 ? energy (highPass (s.left, 5000, sr, 2)) : 0.0;
    low = l / total;
    high = h / total;
    // Mid is what remains. The low-pass and high-pass energies need not add up exactly, so the
    // remainder is clamped at zero.
    mid = std::max (0.0, 1.0 - low - high);
}
} // namespace

int main (int argc, char** argv)
{
    bool report = false;
    std::string folder;
    // Every argument other than --report is taken as the folder, and the last one wins.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--report") == 0)
            report = true;
        else
            folder = argv[i];
    }
    if (folder.empty())
    {
        std::fprintf (stderr, "usage: drumsynth [--report] <output-folder>\n");
        // Exit code 2 marks bad usage, apart from the 1 for failed writes.
        return 2;
    }

    // A kit's index here is its k: it appears in the file names and in the seeds. Each kit also
    // sets its sample rate and target loudness.
    const Kit kits[] = {
        { 44100, 0.30, hardTrap() },
        { 44100, 0.27, bounce() },
        { 22050, 0.25, soulfulVintage() },
        { 44100, 0.24, funk() },
        { 44100, 0.25, deepHouse() },
    };

    int failures = 0;
    // The bound of 5 matches the five entries of kits.
    for (int k = 0; k < 5; ++k)
    {
        const auto& kit = kits[k];
        for (size_t p = 0; p < kit.pads.size(); ++p)
        {
            const auto& pad = kit.pads[p];
            // Every pad gets its own seed, k x 100 + p + 1: kit 3 pad 7 gets 308. A pad's sound
            // therefore does not depend on the pads rendered before it, and seeds stay distinct as
            // long as a kit has fewer than 100 pads.
            Rng rng ((uint32_t) (k * 100 + p + 1));
            const double sr = kit.sampleRate;
            Sound s = pad.make (sr, rng);
            // Trimming comes before normalising, so loudness and peak are measured on the final,
            // faded length. Nothing is kept shorter than 0.25 s.
            fadeOutAndTrim (s, sr, 0.25, pad.maxSeconds);
            normalise (s, sr, kit.targetRms);

            char name[128];
            // Kit 2, pad 4 gives kit2_04_maraca.wav.
            std::snprintf (name, sizeof (name), "kit%d_%02d_%s.wav", k, (int) p, pad.file);
            const std::string path = folder + "/" + name;
            // A failed write is counted and the pad's report is skipped, and the remaining pads
            // are still written.
            if (! writeWav (path, s, kit.sampleRate))
            {
                std::fprintf (stderr, "could not write %s\n", path.c_str());
                ++failures;
                continue;
            }
            if (report)
            {
                // The figures are taken after normalising, so they describe the file as written.
                double low, mid, high, peak = 0;
                bandSplit (s, sr, low, mid, high);
                for (auto v : s.left) peak = std::max (peak, std::abs (v));
                for (auto v : s.right) peak = std::max (peak, std::abs (v));
                std::printf ("%-28s %5.2f s  peak %.2f  loud %.3f  low %4.0f%%  mid %4.0f%%  high %4.0f%%\n", name,
                             (double) s.left.size() / sr, peak, shortTermLoudness (s, sr), low * 100, mid * 100, high * 100);
            }
        }
    }
    // Any failed file gives exit code 1.
    return failures == 0 ? 0 : 1;
}
