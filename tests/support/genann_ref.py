#!/usr/bin/python3
"""An independent reading of the neural network file and its algorithm, in numpy.

  genann_ref.py FILE            reads {"inputs", "desired", "rate"} as JSON on stdin and
                                prints {"run": outputs, "weights": weights after one training step}
  genann_ref.py FILE bench SECS prints the forward passes per second over an input of 0.5s

The file: version 1, type 2, four big-endian u32 sizes (inputs, hidden layers, hidden,
outputs), then every weight as a big-endian double: layer by layer, neuron by neuron,
the bias weight (which multiplies -1) first. Activation: the sigmoid, 0 below -45, 1 above 45.
"""
import json
import struct
import sys
import time

import numpy as np


def load(path):
    data = open(path, "rb").read()
    version, kind = data[0], data[1]
    if version != 1 or kind != 2:
        raise SystemExit("bad version or type")
    inputs, layers, hidden, outputs = struct.unpack(">4I", data[2:18])
    weights = np.frombuffer(data[18:], dtype=">f8").astype(np.float64)
    shapes = []
    n = inputs
    for _ in range(layers):
        shapes.append((hidden, n + 1))
        n = hidden
    shapes.append((outputs, n + 1))
    if sum(a * b for a, b in shapes) != len(weights):
        raise SystemExit("weight count does not match the sizes")
    mats, at = [], 0
    for a, b in shapes:
        mats.append(weights[at:at + a * b].reshape(a, b).copy())
        at += a * b
    return mats


def sigmoid(a):
    out = 1.0 / (1.0 + np.exp(-np.clip(a, -45, 45)))
    out[a < -45] = 0.0
    out[a > 45] = 1.0
    return out


def forward(mats, x):
    values = [np.asarray(x, dtype=np.float64)]
    for m in mats:
        values.append(sigmoid(-m[:, 0] + m[:, 1:] @ values[-1]))
    return values


def train(mats, x, desired, rate):
    values = forward(mats, x)
    o = values[-1]
    deltas = [None] * len(mats)
    deltas[-1] = (np.asarray(desired) - o) * o * (1 - o)
    for h in range(len(mats) - 2, -1, -1):
        o = values[h + 1]
        deltas[h] = o * (1 - o) * (mats[h + 1][:, 1:].T @ deltas[h + 1])
    for h, m in enumerate(mats):
        m[:, 0] += deltas[h] * rate * -1.0
        m[:, 1:] += rate * np.outer(deltas[h], values[h])
    return values[-1], np.concatenate([m.ravel() for m in mats])


def main():
    mats = load(sys.argv[1])
    if len(sys.argv) > 2 and sys.argv[2] == "bench":
        # The plainest numpy forward pass: bias column split off once, one product per layer.
        layers = [(np.ascontiguousarray(m[:, 1:]), m[:, 0].copy()) for m in mats]
        seconds = float(sys.argv[3])
        x0 = np.full(mats[0].shape[1] - 1, 0.5)
        count, start = 0, time.perf_counter()
        while time.perf_counter() - start < seconds:
            for _ in range(100):
                x = x0
                for w, b in layers:
                    x = 1.0 / (1.0 + np.exp(b - w @ x))
            count += 100
        print(count / (time.perf_counter() - start))
        return
    job = json.load(sys.stdin)
    out, weights = train(mats, job["inputs"], job["desired"], job["rate"])
    print(json.dumps({"run": out.tolist(), "weights": weights.tolist()}))


main()
