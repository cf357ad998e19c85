#!/usr/bin/env python3
"""Reference of the speech engine's numerics, written from the algorithm
descriptions with numpy in double precision: log-mel features of a window,
the encoder, and the decoder's logits after a prompt.

usage: reference.py MODEL_FOLDER AUDIO_F32 OUT_FOLDER TOKEN...
Writes mel.f32 (n_mels x 3000), encoder.f32 (1500 x d) and logits.f32 (vocab)
as raw little-endian 32-bit floats.
"""
import json
import math
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    body = data[8 + n:]
    out = {}
    for name, e in header.items():
        if name == "__metadata__":
            continue
        b, end = e["data_offsets"]
        raw = body[b:end]
        if e["dtype"] == "F32":
            a = np.frombuffer(raw, dtype="<f4").astype(np.float64)
        elif e["dtype"] == "F16":
            a = np.frombuffer(raw, dtype="<f2").astype(np.float64)
        elif e["dtype"] == "BF16":
            u = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            a = u.view(np.float32).astype(np.float64)
        else:
            raise SystemExit("dtype " + e["dtype"])
        out[name] = a.reshape(e["shape"])
    return out


def mel_filters(n_mels):
    def hz_to_mel(f):
        return f / (200.0 / 3.0) if f < 1000.0 else 15.0 + math.log(f / 1000.0) * 27.0 / math.log(6.4)

    def mel_to_hz(m):
        return m * 200.0 / 3.0 if m < 15.0 else 1000.0 * math.exp((m - 15.0) * math.log(6.4) / 27.0)

    top = hz_to_mel(8000.0)
    edges = [mel_to_hz(i * top / (n_mels + 1)) for i in range(n_mels + 2)]
    f = 40.0 * np.arange(201)
    fb = np.zeros((n_mels, 201))
    for b in range(n_mels):
        lower = (f - edges[b]) / (edges[b + 1] - edges[b])
        upper = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1])
        fb[b] = np.maximum(0.0, np.minimum(lower, upper)) * 2.0 / (edges[b + 2] - edges[b])
    return fb


def log_mel(samples, n_mels):
    n = min(len(samples), 480000)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    t = np.arange(3000)[:, None]
    j = np.arange(400)[None, :]
    p = 160 * t - 200 + j
    idx = np.where(p < 0, -p, np.where(p >= 480000, 959998 - p, p))
    padded = np.zeros(480000)
    padded[:n] = samples[:n]
    frames = padded[np.minimum(idx, 479999)] * (idx < n) * window
    power = np.abs(np.fft.rfft(frames, n=400, axis=1)) ** 2
    energy = power @ mel_filters(n_mels).T
    logs = np.log10(np.maximum(energy, 1e-10))
    g = np.nanmax(logs)
    return ((np.maximum(logs, g - 8.0) + 4.0) * 0.25).T  # bins x frames


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    m = x.mean(-1, keepdims=True)
    v = ((x - m) ** 2).mean(-1, keepdims=True)
    return (x - m) / np.sqrt(v + 1e-5) * w + b


def conv1d(x, w, b, stride):  # x: channels x time
    c, t = x.shape
    xp = np.pad(x, ((0, 0), (1, 1)))
    out_t = (t + 2 - 3) // stride + 1
    cols = np.stack([xp[:, k:k + stride * (out_t - 1) + 1:stride] for k in range(3)], axis=-1)  # c x out_t x 3
    return np.einsum("oik,itk->ot", w, cols) + b[:, None]


def attention(W, prefix, x, kv_input, heads, causal_offset=None):
    d = x.shape[-1]
    hs = d // heads
    q = x @ W[prefix + ".q_proj.weight"].T + W[prefix + ".q_proj.bias"]
    k = kv_input @ W[prefix + ".k_proj.weight"].T
    v = kv_input @ W[prefix + ".v_proj.weight"].T + W[prefix + ".v_proj.bias"]
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(h * hs, (h + 1) * hs)
        scores = (q[:, s] @ k[:, s].T) / math.sqrt(hs)
        if causal_offset is not None:
            n, m = scores.shape
            mask = np.arange(m)[None, :] > (np.arange(n)[:, None] + causal_offset)
            scores = np.where(mask, -np.inf, scores)
        scores = scores - scores.max(-1, keepdims=True)
        e = np.exp(scores)
        out[:, s] = (e / e.sum(-1, keepdims=True)) @ v[:, s]
    return out @ W[prefix + ".out_proj.weight"].T + W[prefix + ".out_proj.bias"]


def mlp(W, p, x):
    h = layer_norm(x, W[p + ".final_layer_norm.weight"], W[p + ".final_layer_norm.bias"])
    h = gelu(h @ W[p + ".fc1.weight"].T + W[p + ".fc1.bias"])
    return x + h @ W[p + ".fc2.weight"].T + W[p + ".fc2.bias"]


def main():
    folder, audio_path, out = sys.argv[1:4]
    tokens = [int(t) for t in sys.argv[4:]]
    cfg = json.load(open(os.path.join(folder, "config.json")))
    W = read_safetensors(os.path.join(folder, "model.safetensors"))
    d = cfg["d_model"]
    samples = np.fromfile(audio_path, dtype="<f4").astype(np.float64)
    mel = log_mel(samples, cfg["num_mel_bins"])
    mel.astype("<f4").tofile(os.path.join(out, "mel.f32"))

    x = gelu(conv1d(mel, W["model.encoder.conv1.weight"], W["model.encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, W["model.encoder.conv2.weight"], W["model.encoder.conv2.bias"], 2)).T  # 1500 x d
    half = d // 2
    step = 9.2103405 / (half - 1)
    inv = np.exp(-step * np.arange(half))
    angles = np.arange(x.shape[0])[:, None] * inv[None, :]
    x = x + np.concatenate([np.sin(angles), np.cos(angles)], axis=1)
    for i in range(cfg["encoder_layers"]):
        p = "model.encoder.layers.%d" % i
        h = layer_norm(x, W[p + ".self_attn_layer_norm.weight"], W[p + ".self_attn_layer_norm.bias"])
        x = x + attention(W, p + ".self_attn", h, h, cfg["encoder_attention_heads"])
        x = mlp(W, p, x)
    audio = layer_norm(x, W["model.encoder.layer_norm.weight"], W["model.encoder.layer_norm.bias"])
    audio.astype("<f4").tofile(os.path.join(out, "encoder.f32"))

    E = W["model.decoder.embed_tokens.weight"]
    x = E[tokens] + W["model.decoder.embed_positions.weight"][: len(tokens)]
    for i in range(cfg["decoder_layers"]):
        p = "model.decoder.layers.%d" % i
        h = layer_norm(x, W[p + ".self_attn_layer_norm.weight"], W[p + ".self_attn_layer_norm.bias"])
        x = x + attention(W, p + ".self_attn", h, h, cfg["decoder_attention_heads"], causal_offset=0)
        h = layer_norm(x, W[p + ".encoder_attn_layer_norm.weight"], W[p + ".encoder_attn_layer_norm.bias"])
        x = x + attention(W, p + ".encoder_attn", h, audio, cfg["decoder_attention_heads"])
        x = mlp(W, p, x)
    x = layer_norm(x, W["model.decoder.layer_norm.weight"], W["model.decoder.layer_norm.bias"])
    (E @ x[-1]).astype("<f4").tofile(os.path.join(out, "logits.f32"))


if __name__ == "__main__":
    main()
