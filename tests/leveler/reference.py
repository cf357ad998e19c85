# A plain numpy reference of the leveler's filter stages, written from their
# definitions, for short signals. Usage:
#   reference.py <stage> <channels> <rate> <input.f32> <output.f32>
# stage: highpass (80 Hz), lowpass, gate (default settings), limiter (-1 dBTP, 100 ms).
import math
import sys

import numpy as np

f32 = np.float32


def i0(x):
    quarter = x * x / 4.0
    total, term = 1.0, 1.0
    for k in range(1, 64):
        term *= quarter / (k * k)
        if term < 1e-15 * total:
            break
        total += term
    return total


def highpass(x, ch, fs, hz=80.0):
    w0 = 2 * math.pi * min(hz / fs, 0.49)
    alpha = math.sin(w0) * 0.7071067811865476
    a0 = 1 + alpha
    b0 = (1 + math.cos(w0)) / 2 / a0
    b1 = -(1 + math.cos(w0)) / a0
    a1 = -2 * math.cos(w0) / a0
    a2 = (1 - alpha) / a0
    out = np.empty_like(x)
    for c in range(ch):
        s1 = s2 = 0.0
        for i in range(c, len(x), ch):
            v = float(x[i])
            y = b0 * v + s1
            s1 = b1 * v - a1 * y + s2
            s2 = b0 * v - a2 * y
            out[i] = f32(y)
    return out


def lowpass(x, ch, fs):
    m = 2 * min(20500.0 / fs, 0.45)
    taps = np.zeros(128)
    for k in range(1, 128):
        t = k - 64
        h = m if abs(m * t) < 1e-12 else m * math.sin(math.pi * m * t) / (math.pi * m * t)
        r = t / 63.0
        taps[k] = h * i0(7 * math.sqrt(max(1 - r * r, 0))) / i0(7)
    taps = (taps / taps.sum()).astype(f32)
    frames = len(x) // ch
    sig = x.reshape(frames, ch).astype(f32)
    # Newest sample meets tap 127; the output is delayed by 63 and then realigned.
    padded = np.vstack([np.zeros((127, ch), f32), sig, np.zeros((63, ch), f32)])
    out = np.zeros((frames, ch), f32)
    for n in range(frames):
        window = padded[n + 63:n + 63 + 128]
        out[n] = (taps[:, None] * window).sum(axis=0, dtype=f32)
    return out.reshape(-1)


def gate(x, ch, fs):
    thr = 10 ** (-50 / 10)
    expansion, floor = 1.0, -12.0
    det = 1 - math.exp(-1000 / (fs * 10))
    attack = 1 - math.exp(-1000 / (5 * fs))
    release = 1 - math.exp(-1000 / (200 * fs))
    hold_frames = round(fs * 150 / 1000)
    look = round(3 * 5 * fs / 1000)
    frames = len(x) // ch
    sig = x.reshape(frames, ch)
    level = gain = 0.0
    hold = 0
    lin = f32(1.0)
    gains = []
    for n in range(frames + look):
        frame = sig[n] if n < frames else np.zeros(ch, f32)
        peak = max(0.0, max(float(v) * float(v) for v in frame))
        level += (peak - level) * det
        target = 0.0 if level >= thr else max(expansion * 10 * math.log10(max(level / thr, 1e-30)), floor)
        before = gain
        if target >= gain:
            if target == 0.0:
                hold = hold_frames
            gain += (target - gain) * attack
        elif hold > 0:
            hold -= 1
        else:
            gain += (target - gain) * release
        if abs(gain - target) < 1e-4:
            gain = target
        if gain != before:
            lin = f32(10 ** (gain / 20))
        gains.append(lin)
    out = np.empty((frames, ch), f32)
    for n in range(frames):
        out[n] = sig[n].astype(f32) * gains[n + look]
    return out.reshape(-1)


def detector_coefficients():
    c = np.zeros((48, 8), f32)
    c[23, 0] = 1
    for i in range(1, 8):
        h = np.zeros(48)
        for j in range(48):
            t = 23 - j + i / 8
            s = 1.0 if abs(t) < 1e-12 else math.sin(math.pi * t) / (math.pi * t)
            r = t / 24
            h[j] = s * i0(6 * math.sqrt(max(1 - r * r, 0))) / i0(6)
        c[:, i] = (h / h.sum()).astype(f32)
    return c


def true_peaks(sig, threshold):
    """Per-frame estimates lagging 24 frames; the bound where it lies below the threshold."""
    c = detector_coefficients()
    c64 = c.astype(np.float64)
    bound_factor = f32(max(np.abs(c[:, i]).sum(dtype=f32) for i in range(8)) * f32(1.001))
    frames, ch = sig.shape
    hist = np.vstack([np.zeros((48, ch), f32), sig])
    prev_last = [None] * ch
    out = np.zeros(frames, f32)
    for n in range(frames):
        best = f32(0)
        for k in range(ch):
            window = hist[n + 1:n + 49, k]
            bound = f32(np.abs(window).max() * bound_factor)
            if threshold > bound:
                prev_last[k] = None
                best = max(best, bound)
                continue
            y = [f32(v) for v in c64.T @ window.astype(np.float64)]
            ci = max(range(8), key=lambda i: (abs(y[i]), -i))
            d = abs(y[ci])
            if ci > 0:
                left = y[ci - 1]
            elif prev_last[k] is not None:
                left = prev_last[k]
            else:
                pw = hist[n:n + 48, k]
                left = f32(c64[:, 7] @ pw.astype(np.float64))
            right = y[ci + 1] if ci < 7 else window[24]
            s = f32(-1) if y[ci] < 0 else f32(1)
            l, r = f32(left * s), f32(right * s)
            j2 = f32(2) * d - l - r
            v = d + min((l - r) * (l - r) / (f32(8) * j2), f32(0.05) * d) if j2 > 0 else d
            prev_last[k] = y[7]
            best = max(best, f32(v))
        out[n] = best
    return out


def limiter(x, ch, fs):
    ceiling = f32(10 ** (-1 / 20))
    release = f32(math.exp(-1000 / (100 * fs)))
    a = max(round(0.0015 * fs), 1)
    w = a + 48
    delay = a + 47
    frames = len(x) // ch
    sig = np.vstack([x.reshape(frames, ch).astype(f32), np.zeros((delay, ch), f32)])
    peaks = true_peaks(sig, ceiling)
    env = f32(0)
    box = [f32(0)] * a
    out = np.zeros((frames, ch), f32)
    for n in range(len(sig)):
        m = max(peaks[max(0, n - w + 1):n + 1])
        box[n % a] = m
        avg = f32(sum(np.float64(v) for v in box) / a)
        env = max(avg, f32(env * release))
        if n >= delay:
            g = ceiling / env if env > ceiling else f32(1)
            out[n - delay] = sig[n - delay] * f32(g)
    return out.reshape(-1)


def main():
    stage, ch, fs, src, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    x = np.fromfile(src, dtype=f32)
    fn = {"highpass": highpass, "lowpass": lowpass, "gate": gate, "limiter": limiter}[stage]
    y = fn(x, ch, fs) if len(x) else np.zeros(0, f32)
    np.asarray(y, f32).tofile(dst)


main()
